#!/usr/bin/env bash
# Installs what the build (with "test": the test suites, with "windows": the
# Windows cross-build, with "bench": the benchmarks) needs and is missing.
# Debian packages through apt-get; the browser driver through npm.
set -euo pipefail
mode="${1:-build}"

packages=(cmake ninja-build g++ libboost-dev)
if [ "$mode" = test ]; then
  packages+=(googletest libgtest-dev python3-pytest python3-pytest-xdist curl
             clang libclang-rt-14-dev chromium nodejs)
  # Locale sources: the listing test compiles German and Chinese locales.
  packages+=(locales)
  # A CJK font, so that the pages' Chinese reads in the browser screenshots.
  packages+=(fonts-wqy-microhei)
fi
# The Windows build (mingw-w64 with its posix thread model) and, for the
# tests, Wine to run it.
if [ "$mode" = windows ] || [ "$mode" = test ]; then
  packages+=(g++-mingw-w64-x86-64)
fi
if [ "$mode" = test ]; then
  packages+=(wine wine64)
fi
# The small-request benchmark in bench/: nginx to compare with, wrk to load.
if [ "$mode" = bench ]; then
  packages+=(nginx-light wrk curl python3 procps)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
# npm may come with nodejs (NodeSource) or as its own Debian package.
if [ "$mode" = test ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null
  apt-get install -y -q "${missing[@]}" </dev/null
fi

if [ "$mode" = test ]; then
  here="$(cd "$(dirname "$0")/.." && pwd)"
  if [ ! -d "$here/tests/browser/node_modules/playwright-core" ]; then
    (cd "$here/tests/browser" && npm ci --no-audit --no-fund </dev/null)
  fi
fi
