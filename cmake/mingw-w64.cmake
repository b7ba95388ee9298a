# Cross-builds the Windows program PASMILL.exe with MinGW-w64 (64-bit) on a Linux host:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The test programs run under Wine when it is installed (it becomes the cross-compiling
# emulator of add_test), and GoogleTest is built from its sources (PASMILL_GTEST_SOURCE).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PasmillMingwTriple x86_64-w64-mingw32)
# The POSIX thread model is preferred: its libstdc++ has std::thread and std::mutex, which
# GoogleTest may use. Both models link statically into one self-contained executable.
find_program(PasmillMingwCxx NAMES ${PasmillMingwTriple}-g++-posix ${PasmillMingwTriple}-g++
             REQUIRED)
string(REGEX REPLACE "g\\+\\+(-posix)?$" "gcc\\1" PasmillMingwCc "${PasmillMingwCxx}")
set(CMAKE_CXX_COMPILER ${PasmillMingwCxx})
if(EXISTS ${PasmillMingwCc})
  set(CMAKE_C_COMPILER ${PasmillMingwCc})
endif()
find_program(CMAKE_RC_COMPILER NAMES ${PasmillMingwTriple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PasmillMingwTriple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(PasmillWine NAMES wine wine64)
if(PasmillWine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PasmillWine})
endif()
