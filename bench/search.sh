#!/usr/bin/env bash
# Times one search request that matches a few dozen files in a tree of
# 200,000 files against `find TREE -type f -iname '*WORD*'` on the same warm
# tree. Usage: bench/search.sh [BINARY] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY=${1:-build/ferrova}
RUNS=${2:-7}
WORD=zebra
[[ -x $BINARY ]] || { echo "no binary at $BINARY (build first)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrova-bench.XXXXXX")
SERVER_PID=
cleanup() {
  if [[ -n $SERVER_PID ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

TREE=$WORK/tree
mkdir -p "$TREE" "$WORK/exe" "$WORK/temp"
echo "building the tree in $TREE ..."
EXPECTED=$(/usr/bin/python3 bench/make_tree.py "$TREE" "$WORD" 200000)
echo "files: $(find "$TREE" -type f | wc -l), folders: $(find "$TREE" -type d | wc -l), word files: $EXPECTED"

# The server runs from its own folder so that its log lands there.
cp "$BINARY" "$WORK/exe/ferrova"
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$WORK/exe" && exec env -u TMP TEMP="$WORK/temp" ./ferrova "path=$TREE" "port=$PORT" \
  </dev/null >"$WORK/console.txt" 2>&1) &
SERVER_PID=$!
for _ in $(seq 200); do
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$PORT/" && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/console.txt"; exit 1; }
  sleep 0.05
done

URL="http://127.0.0.1:$PORT/SEARCH?q=$WORD"
search() { curl -s --max-time 120 -o "$WORK/page.html" "$URL"; }
finder() { find "$TREE" -type f -iname "*$WORD*" >"$WORK/find.txt"; }

# Warm the cache and check that both find the same files.
finder; search
FOUND_FIND=$(wc -l <"$WORK/find.txt")
FOUND_SEARCH=$(grep -c '^<tr><td><a href=' "$WORK/page.html" || true)
echo "matches: find $FOUND_FIND, search $FOUND_SEARCH"
if [[ $FOUND_FIND != "$EXPECTED" || $FOUND_SEARCH != "$EXPECTED" ]]; then
  echo "the two disagree with the tree ($EXPECTED)" >&2
  exit 1
fi

# Runs alternate, so that load from elsewhere on the machine falls on both
# alike; each side reports the median of its RUNS wall-clock times.
now_us() { echo $(( $(date +%s%N) / 1000 )); }
FIND_US=()
SEARCH_US=()
for _ in $(seq "$RUNS"); do
  start=$(now_us); finder; FIND_US+=($(( $(now_us) - start )))
  start=$(now_us); search; SEARCH_US+=($(( $(now_us) - start )))
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]/1e6}'; }
T_FIND=$(median "${FIND_US[@]}")
T_SEARCH=$(median "${SEARCH_US[@]}")
echo "runs: $RUNS each, alternating, median wall time; $(nproc) cores, load $(cut -d" " -f1 /proc/loadavg)"
echo "find:   $T_FIND s"
echo "search: $T_SEARCH s"
awk -v s="$T_SEARCH" -v f="$T_FIND" 'BEGIN {printf "ratio search/find: %.2f (target <= 1.20)\n", s / f}'
