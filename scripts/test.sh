#!/usr/bin/env bash
# Installs what is missing, builds and runs every test suite: unit, black-box,
# browser, the unit and black-box suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

bash scripts/build.sh -DFERROVA_TESTS=ON
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 900)

# One clang build serves the fuzz targets and the sanitized suites: the
# fuzz targets need the sanitizers anyway, so the code is compiled once.
CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFERROVA_TESTS=ON -DFERROVA_FUZZ=ON -DFERROVA_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
# Reports go to files: a finding in a program that the black-box suite
# started (a leak at its exit, say) fails this run even when no test saw it.
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
(cd build-asan && ctest --output-on-failure -j"$(nproc)" --timeout 900 \
  -E '^browser$')
unset ASAN_OPTIONS UBSAN_OPTIONS
if [ -n "$(ls -A "$reports")" ]; then
  cat "$reports"/*
  echo "sanitizer findings: see above" >&2
  exit 1
fi

bash scripts/test-windows.sh
