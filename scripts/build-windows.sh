#!/usr/bin/env bash
# Cross-builds the Windows program build-win/ferrova.exe with mingw-w64, from
# the same sources and CMake project as the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DFERROVA_TESTS=OFF "$@" >/dev/null
cmake --build build-win -j"$(nproc)"
