#!/usr/bin/env bash
# Peak resident memory (VmHWM) of our server while 50 connections download
# the same 1 GiB file at once.
source "$(dirname "$0")/lib.sh"
clients="${CLIENTS:-50}"

mkdir -p "$work/share"
make_big_file "$work/share/big.bin"
start_ferrova "$work/share"
before="$(awk '/^VmHWM:/ {print $2}' "/proc/$ferrova_pid/status")"

curls=()
for _ in $(seq "$clients"); do
  curl -s -o /dev/null --max-time 300 "http://127.0.0.1:$ferrova_port/big.bin" &
  curls+=($!)
done
# The thread count shows that the downloads really ran at the same time.
threads=0
for _ in $(seq 600); do
  n="$(awk '/^Threads:/ {print $2}' "/proc/$ferrova_pid/status")"
  [ "$n" -gt "$threads" ] && threads="$n"
  running=0
  for pid in "${curls[@]}"; do kill -0 "$pid" 2>/dev/null && running=1 && break; done
  [ "$running" = 1 ] || break
  sleep 0.5
done
failed=0
for pid in "${curls[@]}"; do wait "$pid" || failed=$((failed + 1)); done
peak="$(awk '/^VmHWM:/ {print $2}' "/proc/$ferrova_pid/status")"
echo "$clients downloads of 1 GiB at once: peak RSS $((peak / 1024)) MiB" \
     "(idle $((before / 1024)) MiB; target < 64 MiB); most server threads $threads;" \
     "failed downloads: $failed"
