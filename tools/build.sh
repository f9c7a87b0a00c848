#!/usr/bin/env bash
# Configures and builds the three trees: build/win32 (the program, the
# stand-ins, the plug-ins and the Win32 tests, with mingw-w64), build/fuzz
# (fuzz targets, with clang) and build/native (portable core, unit tests,
# benchmarks; its ctest also runs the tests of the other two).
# `build.sh win32` builds only the first, which is all the program needs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

cmake -S "$top" -B "$top/build/win32" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$top/build/win32" -j "$jobs"
[ "${1:-}" = win32 ] && exit 0  # the start command needs only this tree

CC=clang CXX=clang++ cmake -S "$top" -B "$top/build/fuzz" -DDRAVO_FUZZ=ON >/dev/null
cmake --build "$top/build/fuzz" -j "$jobs"

cmake -S "$top" -B "$top/build/native" \
  -DDRAVO_WIN32_TREE="$top/build/win32" -DDRAVO_FUZZ_TREE="$top/build/fuzz" >/dev/null
cmake --build "$top/build/native" -j "$jobs"
