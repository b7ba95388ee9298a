#!/usr/bin/env bash
# Builds pasmill (installing the build tools when they are missing) and runs it on the shipped
# example unit: conditionals evaluated for Delphi 7, comments and conditional directives
# removed, the include file inserted. Prints the program's messages and the result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/ensure-packages.sh cmake make g++ libgtest-dev libgmock-dev
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target pasmill
build/release/pasmill -o -c -h -C -pD7 -ai -iexamples examples/Example.pas build/release/Example.out.pas
cat build/release/Example.out.pas
