#!/usr/bin/env bash
# Installs what is missing, builds and runs the server. Arguments such as
# path=/srv/share password=secret port=8080 are passed through unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
bash scripts/build.sh -DFERROVA_TESTS=OFF
exec ./build/ferrova "$@"
