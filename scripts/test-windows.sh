#!/usr/bin/env bash
# Cross-builds build-win/ferrova.exe and runs the black-box suite against it
# under Wine, in a fresh Wine prefix that is removed afterwards. Any failure
# of the suite fails this script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh

prefix="$(mktemp -d)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One locale for the prefix and every program in it (Wine takes the C locale
# for en-US, which the listing dates expect), and no display to look for.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    # Ends every program of this prefix, then the server itself.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$prefix"
}
trap cleanup EXIT

# Make the prefix (about 6 s) and wait until its set-up has ended and its
# server has gone by itself, so that set-up work does not slow the tests.
wine cmd /c exit </dev/null >/dev/null 2>&1
wineserver --wait </dev/null
# The server for the tests, started here so that it is stopped here. Its
# own error messages are kept and shown when the suite fails.
wineserver --foreground --persistent </dev/null >"$prefix/wineserver.log" 2>&1 &
server_pid=$!

status=0
FERROVA_BINARY="$PWD/build-win/ferrova.exe" FERROVA_LAUNCHER=wine \
FERROVA_SEPARATOR='\' /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  -n "$(nproc)" tests/blackbox </dev/null || status=$?
if [ "$status" -ne 0 ] && [ -s "$prefix/wineserver.log" ]; then
  echo "--- wineserver's messages:"
  tail -n 50 "$prefix/wineserver.log"
fi
exit "$status"
