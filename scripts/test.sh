#!/usr/bin/env bash
# Installs what is missing, builds and runs every test suite: unit, black-box,
# browser, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

bash scripts/build.sh -DFERROVA_TESTS=ON
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 900)

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFERROVA_TESTS=OFF -DFERROVA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
(cd build-fuzz && ctest --output-on-failure -j"$(nproc)")

bash scripts/test-windows.sh
