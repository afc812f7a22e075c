#!/usr/bin/env bash
# Password guessing from one client address: 32 connections post wrong
# passwords for SECONDS (default 30); prints the guesses answered per second
# over the run and over its second half (sustained). Target: at most 2 per
# second sustained. BASELINE=path/to/other/ferrova runs the same guesser
# against that build too (an unpaced one shows what pacing holds back).
#
#   bash bench/brute.sh [path/to/ferrova]     (default build/ferrova)
source "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] && FERROVA_BINARY="$(realpath "$1")"
seconds="${SECONDS_RUN:-30}"
connections=32

mkdir -p "$work/share" "$work/exe" "$work/temp"
cp "$FERROVA_BINARY" "$work/exe/ferrova"
port="$(free_port)"
(cd "$work/exe" && TEMP="$work/temp" exec ./ferrova "path=$work/share" \
   "port=$port" "password=Zebra-7" </dev/null >"$work/console.out" 2>&1) &
pid=$!
pids+=("$pid")
wait_for_port "$port" "$pid"

read -r ours_rate ours_sustained ours_total < <(python3 "$here/bench/brute.py" "$port" "$seconds" "$connections")
kill "$pid"
echo "ours:     $ours_total guesses in ${seconds}s: $ours_rate/s overall, $ours_sustained/s in the second half"

if [ -n "${BASELINE:-}" ]; then
  mkdir -p "$work/base" "$work/base-temp"
  cp "$BASELINE" "$work/base/ferrova"
  port="$(free_port)"
  (cd "$work/base" && TEMP="$work/base-temp" exec ./ferrova "path=$work/share" \
     "port=$port" "password=Zebra-7" </dev/null >/dev/null 2>&1) &
  pid=$!
  pids+=("$pid")
  wait_for_port "$port" "$pid"
  read -r base_rate base_sustained base_total < <(python3 "$here/bench/brute.py" "$port" "$seconds" "$connections")
  kill "$pid"
  echo "baseline: $base_total guesses in ${seconds}s: $base_rate/s overall, $base_sustained/s in the second half"
  echo "ours/baseline overall: $(python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2g}")' "$ours_rate" "$base_rate")"
fi
uptime
