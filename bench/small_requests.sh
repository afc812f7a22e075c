#!/usr/bin/env bash
# Small-request rate of our server against nginx on loopback: wrk with 32
# keep-alive connections on the folder icon, and on a static file of the same
# bytes in nginx. Prints both rates and ours as a ratio of nginx's.
#
#   bash bench/small_requests.sh [path/to/ferrova]     (default build/ferrova)
#
# Needs nginx-light and wrk (and procps): bash scripts/install-deps.sh bench
# DURATION (seconds per run, default 10), ROUNDS (default 3) and WRK_THREADS
# (default 4) tune it. The two servers take turns, round by round, and the
# best run of each counts, so that a burst of other load on the machine
# does not decide the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
binary="$(realpath "${1:-build/ferrova}")"
duration="${DURATION:-10}"
threads="${WRK_THREADS:-4}"
rounds="${ROUNDS:-3}"
connections=32
icon_path=/images/folder.png

for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || {
    echo "missing $tool: run bash scripts/install-deps.sh bench" >&2
    exit 1
  }
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for() {  # url
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

# Our server, from its own folder so that its log lands there.
mkdir -p "$work/exe" "$work/temp" "$work/share"
cp "$binary" "$work/exe/"
ours_port="$(free_port)"
(cd "$work/exe" && exec env TEMP="$work/temp" "./$(basename "$binary")" \
  "path=$work/share" "port=$ours_port" </dev/null >"$work/ours.out" 2>&1) &
ours_pid=$!
pids+=("$ours_pid")
wait_for "http://127.0.0.1:$ours_port$icon_path"

# nginx serving the very bytes of our icon.
mkdir -p "$work/nginx/html/images" "$work/nginx/logs"
# nginx workers run as another user when started by root.
chmod a+rx "$work" "$work/nginx" "$work/nginx/html" "$work/nginx/html/images"
curl -fsS -o "$work/nginx/html$icon_path" "http://127.0.0.1:$ours_port$icon_path"
chmod a+r "$work/nginx/html$icon_path"
nginx_port="$(free_port)"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  types { image/png png; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for "http://127.0.0.1:$nginx_port$icon_path"

size="$(stat -c %s "$work/nginx/html$icon_path")"
echo "icon: $size bytes; wrk -t$threads -c$connections -d${duration}s," \
  "$rounds rounds; $(nproc) cores"

# CPU clock ticks used so far by a process and its worker processes.
cpu_ticks() {  # pid
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# Runs wrk; prints "rate cpu_percent server_us": wrk's CPU over wall time (all
# threads) and the server's CPU time per request, which other load on the
# machine disturbs far less than the rate.
run_wrk() {  # url server_pid
  local TIMEFORMAT='%R %U %S' rate requests before after
  before="$(cpu_ticks "$2")"
  { time wrk -t"$threads" -c"$connections" -d"${duration}s" "$1" \
      >"$work/wrk.out"; } 2>"$work/wrk.time"
  after="$(cpu_ticks "$2")"
  rate="$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")"
  requests="$(awk '/requests in/ {print $1}' "$work/wrk.out")"
  read -r real user sys <"$work/wrk.time"
  awk -v r="$rate" -v real="$real" -v u="$user" -v s="$sys" -v n="$requests" \
    -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%s %.0f %.1f\n", r, 100 * (u + s) / real, t / hz * 1e6 / n }'
}

ours_rate=0 nginx_rate=0 ours_cpu=0 nginx_cpu=0
better() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
for round in $(seq 1 "$rounds"); do
  read -r rate cpu us < <(run_wrk "http://127.0.0.1:$ours_port$icon_path" "$ours_pid")
  echo "round $round ferrova: $rate requests/s (wrk CPU $cpu%), server $us us CPU per request"
  if better "$rate" "$ours_rate"; then ours_rate=$rate ours_cpu=$cpu; fi
  read -r rate cpu us < <(run_wrk "http://127.0.0.1:$nginx_port$icon_path" "$nginx_pid")
  echo "round $round nginx:   $rate requests/s (wrk CPU $cpu%), server $us us CPU per request"
  if better "$rate" "$nginx_rate"; then nginx_rate=$rate nginx_cpu=$cpu; fi
done

awk -v o="$ours_rate" -v n="$nginx_rate" -v oc="$ours_cpu" -v nc="$nginx_cpu" \
  -v t="$threads" 'BEGIN {
  printf "best ferrova: %.0f requests/s (wrk CPU %d%% of %d threads)\n", o, oc, t
  printf "best nginx:   %.0f requests/s (wrk CPU %d%% of %d threads)\n", n, nc, t
  printf "ratio:        %.3f (target 0.9)\n", o / n
  if (oc / t > 70 || nc / t > 70)
    print "note: wrk above 70% CPU per thread: the load generator is the limit"
}'
