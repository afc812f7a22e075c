#!/usr/bin/env bash
# Small requests against nginx on loopback: wrk with 32 keep-alive
# connections downloading one 4 KiB file, from our server and from nginx,
# once with nginx's access log written to a file (ours is always on) and once
# with it off. Prints each run's rate and the server's CPU time per request
# (utime + stime of the server and its worker processes over the run, divided
# by the requests), then ours as a ratio of each nginx row.
#
#   bash bench/small_requests.sh [path/to/ferrova]     (default build/ferrova)
#
# Needs nginx-light, wrk, curl and procps: bash scripts/install-deps.sh bench
# DURATION (seconds per run, default 10), ROUNDS (default 3), WRK_THREADS
# (default 4) and CONNECTIONS (default 32) tune it; CORES (a taskset list
# such as 8-14) keeps the servers and wrk on those processors, out of the
# way of other work on the machine. The servers take turns, round by round;
# the best rate and the lowest CPU per request of each count, so that a
# burst of other load on the machine does not decide the ratio.
set -euo pipefail
# Everything started from here on inherits the processor set.
if [ -n "${CORES:-}" ] && [ -z "${SMALL_REQUESTS_PINNED:-}" ]; then
  SMALL_REQUESTS_PINNED=1 exec taskset -c "$CORES" bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
binary="$(realpath "${1:-build/ferrova}")"
duration="${DURATION:-10}"
threads="${WRK_THREADS:-4}"
rounds="${ROUNDS:-3}"
connections="${CONNECTIONS:-32}"
file_path=/small.bin
file_size=4096

FERROVA_BINARY="$binary"
# Scratch folder, ports below the ephemeral range, PID-based clean-up, our
# server started from its own folder so that its log lands there.
source bench/lib.sh
command -v pgrep >/dev/null ||
  { echo "missing pgrep: bash scripts/install-deps.sh bench" >&2; exit 1; }

# One file for all servers; nginx workers run as another user when started
# by root, hence the modes.
mkdir -p "$work/share"
head -c "$file_size" /dev/urandom >"$work/share$file_path"
chmod a+rx "$work/share"
chmod a+r "$work/share$file_path"

start_ferrova "$work/share"

# One nginx, two servers: access log to a file, and none.
mkdir -p "$work/nginx/logs"
chmod a+rwx "$work/nginx/logs"
logged_port="$(free_port)"
silent_port="$(free_port)"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  keepalive_requests 1000000;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$logged_port;
    root $work/share;
    access_log $work/nginx/logs/access.log;
  }
  server {
    listen 127.0.0.1:$silent_port;
    root $work/share;
    access_log off;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for_port "$logged_port" "$nginx_pid"
wait_for_port "$silent_port" "$nginx_pid"

# Every server must answer with the file itself.
for port in "$ferrova_port" "$logged_port" "$silent_port"; do
  curl -fsS -o "$work/check.out" "http://127.0.0.1:$port$file_path"
  cmp -s "$work/check.out" "$work/share$file_path" || {
    echo "port $port did not answer with the file" >&2
    exit 1
  }
done

echo "file: $file_size bytes; wrk -t$threads -c$connections -d${duration}s," \
  "$rounds rounds; $(nproc) cores${CORES:+ ($CORES)}; load: $(cut -d' ' -f1-3 /proc/loadavg)"

# CPU clock ticks used so far by a process (all its threads) and its child
# processes that are still running.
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
  local TIMEFORMAT='%R %U %S' rate requests before after real user sys
  before="$(cpu_ticks "$2")"
  { time wrk -t"$threads" -c"$connections" -d"${duration}s" "$1" \
      >"$work/wrk.out"; } 2>"$work/wrk.time"
  after="$(cpu_ticks "$2")"
  if grep -q 'Non-2xx' "$work/wrk.out"; then
    echo "answers other than 2xx from $1:" >&2
    cat "$work/wrk.out" >&2
    exit 1
  fi
  rate="$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")"
  requests="$(awk '/requests in/ {print $1}' "$work/wrk.out")"
  read -r real user sys <"$work/wrk.time"
  awk -v r="$rate" -v real="$real" -v u="$user" -v s="$sys" -v n="$requests" \
    -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%s %.0f %.1f\n", r, 100 * (u + s) / real, t / hz * 1e6 / n }'
}

names=(ferrova nginx_log nginx_nolog)
declare -A url=(
  [ferrova]="http://127.0.0.1:$ferrova_port$file_path"
  [nginx_log]="http://127.0.0.1:$logged_port$file_path"
  [nginx_nolog]="http://127.0.0.1:$silent_port$file_path")
declare -A pid_of=([ferrova]="$ferrova_pid" [nginx_log]="$nginx_pid"
                   [nginx_nolog]="$nginx_pid")
declare -A label=([ferrova]="ferrova" [nginx_log]="nginx, access log on"
                  [nginx_nolog]="nginx, access log off")
declare -A best_rate best_us wrk_cpu
for name in "${names[@]}"; do best_rate[$name]=0 best_us[$name]=0; done
better() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

for round in $(seq 1 "$rounds"); do
  for name in "${names[@]}"; do
    read -r rate cpu us < <(run_wrk "${url[$name]}" "${pid_of[$name]}")
    printf 'round %d %-22s %10s requests/s (wrk CPU %s%%), %6s us CPU per request\n' \
      "$round" "${label[$name]}:" "$rate" "$cpu" "$us"
    if better "$rate" "${best_rate[$name]}"; then
      best_rate[$name]=$rate wrk_cpu[$name]=$cpu
    fi
    if [ "${best_us[$name]}" = 0 ] || better "${best_us[$name]}" "$us"; then
      best_us[$name]=$us
    fi
  done
done

for name in "${names[@]}"; do
  printf 'best %-22s %10.0f requests/s (wrk CPU %s%% of %d threads), %6s us CPU per request\n' \
    "${label[$name]}:" "${best_rate[$name]}" "${wrk_cpu[$name]}" "$threads" \
    "${best_us[$name]}"
done
awk -v o="${best_rate[ferrova]}" -v l="${best_rate[nginx_log]}" \
  -v s="${best_rate[nginx_nolog]}" -v ou="${best_us[ferrova]}" \
  -v lu="${best_us[nginx_log]}" -v su="${best_us[nginx_nolog]}" 'BEGIN {
  printf "rate ratio, ferrova / nginx with access log:    %.3f\n", o / l
  printf "rate ratio, ferrova / nginx without access log: %.3f\n", o / s
  printf "CPU per request, ferrova / nginx with access log:    %.3f (target at most 1.0)\n", ou / lu
  printf "CPU per request, ferrova / nginx without access log: %.3f (target at most 1.2)\n", ou / su
}'
for name in "${names[@]}"; do
  if [ "$(awk -v c="${wrk_cpu[$name]}" -v t="$threads" 'BEGIN { print (c / t > 70) }')" = 1 ]; then
    echo "note: wrk above 70% CPU per thread against ${label[$name]}: the load generator limits the rate"
  fi
done
