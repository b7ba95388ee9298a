# Installation and packaging: the program and its manual page, the module libraries with their
# headers as the library target pasmill::pasmill for find_package(pasmill), and a Debian package
# made by CPack.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PasmillModules pasmill_platform pasmill_utils pasmill_streams pasmill_containers
                   pasmill_unicode pasmill_scanner pasmill_driver)
set(PasmillHeaderFolders platform utils streams containers unicode scanner driver)

# Users may link the installed archives into shared libraries of their own.
set_target_properties(${PasmillModules} PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The whole core as one target; it links every module, so a user names only this one.
add_library(pasmill_core INTERFACE)
target_link_libraries(pasmill_core INTERFACE ${PasmillModules})
target_compile_features(pasmill_core INTERFACE cxx_std_20)
set_target_properties(pasmill_core PROPERTIES EXPORT_NAME pasmill)
add_library(pasmill::pasmill ALIAS pasmill_core)

# The library example is built with everything else, so that a change of the scanner's interface
# that breaks it shows in the ordinary build.
add_executable(pasmill_example_directives ${PROJECT_SOURCE_DIR}/examples/library/main.cpp)
target_link_libraries(pasmill_example_directives PRIVATE pasmill::pasmill)
set_target_properties(pasmill_example_directives PROPERTIES OUTPUT_NAME pasmill-directives
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/examples)

install(TARGETS pasmill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, compressed where gzip is at hand.
set(PasmillManPage ${PROJECT_SOURCE_DIR}/doc/pasmill.1)
find_program(PASMILL_GZIP gzip)
if(UNIX AND PASMILL_GZIP)
  set(PasmillManPageGz ${CMAKE_CURRENT_BINARY_DIR}/man/pasmill.1.gz)
  add_custom_command(
    OUTPUT ${PasmillManPageGz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${PasmillManPage} ${CMAKE_CURRENT_BINARY_DIR}/man/pasmill.1
    # -n leaves the name and time out of the archive, so equal pages give equal packages.
    COMMAND ${PASMILL_GZIP} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/man/pasmill.1
    DEPENDS ${PasmillManPage}
    VERBATIM)
  add_custom_target(pasmill_manpage ALL DEPENDS ${PasmillManPageGz})
  install(FILES ${PasmillManPageGz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${PasmillManPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The build examples and the library example, beside the other documentation.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/make ${PROJECT_SOURCE_DIR}/examples/library
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "out" EXCLUDE PATTERN ".gitignore" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Headers keep their folder, so that the include form "scanner/JXPascalScanner.h" works the same
# in the tree and installed. The folder is the one the module targets name as their installed
# include directory.
foreach(Folder IN LISTS PasmillHeaderFolders)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${Folder}/ DESTINATION include/pasmill/${Folder}
          FILES_MATCHING PATTERN "*.h")
endforeach()

set(PasmillConfigDir ${CMAKE_INSTALL_LIBDIR}/cmake/pasmill)
install(TARGETS pasmill_core ${PasmillModules} EXPORT pasmillTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT pasmillTargets NAMESPACE pasmill:: DESTINATION ${PasmillConfigDir})

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pasmillConfig.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/pasmillTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pasmillConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pasmillConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/pasmillConfigVersion.cmake
        DESTINATION ${PasmillConfigDir})

# A Debian package of everything above: cmake --build <dir> --target package, or cpack -G DEB.
if(PROJECT_IS_TOP_LEVEL AND UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME pasmill)
  set(CPACK_PACKAGE_VENDOR "pasmill developers")
  set(CPACK_PACKAGE_CONTACT "pasmill developers <dev@pasmill.invalid>")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "pasmill developers <dev@pasmill.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "preprocessor for Pascal sources")
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION  # lines as the control file wants them
         "pasmill evaluates conditional compilation, removes comments and directives,"
         "puts include files in place and stops after the interface of a unit, copying"
         "every other byte of a Pascal source file unchanged. The package also holds"
         "its scanner as a C++ library with headers and a CMake package for"
         "find_package(pasmill).")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  find_program(PASMILL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(PASMILL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends: from the libraries the program links
  endif()
  set(CPACK_SOURCE_GENERATOR TGZ)
  set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")
  include(CPack)
endif()
