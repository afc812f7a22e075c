#!/usr/bin/env bash
# Small-request rate with a password against the same build without one, on
# loopback: two instances of one binary serving the same small file, wrk with
# keep-alive connections on it; the password instance gets the session cookie
# of one login as a header. Prints both rates and the one with a password as
# a ratio of the one without.
#
#   bash bench/password.sh [path/to/ferrova]  (default $FERROVA_BINARY, else
#                                             build/ferrova)
#
# Needs wrk, curl and nginx (for the shared helpers): bash scripts/install-deps.sh bench
# DURATION (seconds per run, default 5), ROUNDS (default 3), WRK_THREADS
# (default 4) and CONNECTIONS (default 8) tune it. The two instances take
# turns, round by round, and the best run of each counts, so that a burst of
# other load on the machine does not decide the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
binary="$(realpath "${1:-${FERROVA_BINARY:-build/ferrova}}")"
duration="${DURATION:-5}"
threads="${WRK_THREADS:-4}"
connections="${CONNECTIONS:-8}"
rounds="${ROUNDS:-3}"
password='bench-Passwort'

FERROVA_BINARY="$binary"
# Scratch folder, ports below the ephemeral range, PID-based clean-up.
source bench/lib.sh

mkdir -p "$work/share"
head -c 1024 /dev/urandom | base64 -w 64 >"$work/share/small.txt"
file_path=/small.txt

# start NAME [ARGUMENT...]: one instance from its own folder (its own log and
# temporary folder); sets port and pid.
start() {
  local name="$1"
  shift
  mkdir -p "$work/$name/exe" "$work/$name/temp"
  cp "$binary" "$work/$name/exe/"
  port="$(free_port)"
  (cd "$work/$name/exe" && exec env TEMP="$work/$name/temp" \
    "./$(basename "$binary")" "path=$work/share" "port=$port" "$@" \
    </dev/null >"$work/$name.out" 2>&1) &
  pid=$!
  pids+=("$pid")
  wait_for_port "$port" "$pid"
}

start open
open_port=$port
start locked "password=$password"
locked_port=$port

# One login; the cookie then goes with every request as a header.
cookie="$(curl -sS -D - -o /dev/null --data-urlencode "password=$password" \
  "http://127.0.0.1:$locked_port/Authorization" |
  tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: \([^;]*\).*/\1/p' | head -n1)"
[ -n "$cookie" ] || { echo "the login gave no cookie" >&2; exit 1; }

# The file itself, not the redirect to the login page, must be what is timed.
check() {  # port [cookie]
  local code
  code="$(curl -sS -o "$work/check.out" -w '%{http_code}' \
    ${2:+-H "Cookie: $2"} "http://127.0.0.1:$1$file_path")"
  [ "$code" = 200 ] && cmp -s "$work/check.out" "$work/share/small.txt" || {
    echo "port $1 answered $code instead of the file" >&2
    exit 1
  }
}
check "$open_port"
check "$locked_port" "$cookie"

size="$(stat -c %s "$work/share/small.txt")"
echo "file: $size bytes; wrk -t$threads -c$connections -d${duration}s," \
  "$rounds rounds; $(nproc) cores"

run_wrk() {  # port [cookie]; prints the rate
  wrk -t"$threads" -c"$connections" -d"${duration}s" \
    ${2:+-H "Cookie: $2"} "http://127.0.0.1:$1$file_path" >"$work/wrk.out"
  # wrk counts a 3xx answer as a success: the bytes read per request show
  # that every answer carried the file, not the short redirect to the login.
  python3 - "$work/wrk.out" "$size" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
m = re.search(r"(\d+) requests in [\d.]+\w+, ([\d.]+)([KMGT]?B) read", text)
units = {"B": 1, "KB": 2**10, "MB": 2**20, "GB": 2**30, "TB": 2**40}
if not m or "Non-2xx" in text:
    sys.exit("unexpected wrk output:\n" + text)
per_request = float(m.group(2)) * units[m.group(3)] / int(m.group(1))
if per_request < int(sys.argv[2]):
    sys.exit(f"{per_request:.0f} bytes per answer: not the file\n" + text)
print(re.search(r"Requests/sec:\s*([\d.]+)", text).group(1))
PY
}

open_best=0 locked_best=0
better() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
for round in $(seq 1 "$rounds"); do
  rate="$(run_wrk "$open_port")"
  echo "round $round without password: $rate requests/s"
  if better "$rate" "$open_best"; then open_best=$rate; fi
  rate="$(run_wrk "$locked_port" "$cookie")"
  check "$locked_port" "$cookie"
  echo "round $round with password:    $rate requests/s"
  if better "$rate" "$locked_best"; then locked_best=$rate; fi
done

awk -v o="$open_best" -v l="$locked_best" 'BEGIN {
  printf "best without password: %.0f requests/s\n", o
  printf "best with password:    %.0f requests/s\n", l
  printf "ratio:                 %.3f (target 0.5)\n", l / o
}'
