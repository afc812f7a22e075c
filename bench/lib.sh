# Shared helpers of the benchmarks: a scratch folder, free loopback ports,
# our server and nginx (autoindex on, sendfile on) started on 127.0.0.1 and
# stopped by their PIDs when the script exits.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FERROVA_BINARY="${FERROVA_BINARY:-$here/build/ferrova}"
[ -x "$FERROVA_BINARY" ] || { echo "no binary at $FERROVA_BINARY (build first)" >&2; exit 1; }
for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "missing $tool: bash scripts/install-deps.sh bench" >&2; exit 1; }
done

work="$(mktemp -d /tmp/ferrova-bench.XXXXXX)"
chmod 755 "$work"  # nginx workers run as another user
pids=()

# stop_started: ends every process started so far, by its PID, and forgets
# them: asked to end first, killed when still there after five seconds (a
# PID already gone is not signalled again: it may be another program's now).
stop_started() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || continue 2
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  pids=()
}

cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

# A port below the ephemeral range: one from that range can meanwhile become
# the local port of any program's outgoing connection (thousands of them in
# bench/abuse.sh), and the server's bind would fail.
free_port() {
  python3 - <<'PY'
import random, socket
try:
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
except (OSError, ValueError, IndexError):
    low = 32768
low = min(low, 32768)
for _ in range(200):
    port = random.randrange(max(1024, low - 12000), low)
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))
        except OSError:
            continue
        print(port)
        break
else:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        print(s.getsockname()[1])
PY
}

wait_for_port() {  # port pid
  for _ in $(seq 200); do
    kill -0 "$2" 2>/dev/null || { echo "server $2 exited" >&2; return 1; }
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.05
  done
  echo "port $1 did not open" >&2
  return 1
}

# start_ferrova ROOT: sets ferrova_port and ferrova_pid.
start_ferrova() {
  mkdir -p "$work/exe" "$work/temp"
  cp "$FERROVA_BINARY" "$work/exe/ferrova"
  ferrova_port="$(free_port)"
  (cd "$work/exe" && TEMP="$work/temp" exec ./ferrova "path=$1" "port=$ferrova_port" \
     </dev/null >"$work/ferrova.out" 2>&1) &
  ferrova_pid=$!
  pids+=("$ferrova_pid")
  wait_for_port "$ferrova_port" "$ferrova_pid"
}

# start_nginx ROOT: sets nginx_port and nginx_pid (the master process).
start_nginx() {
  local prefix="$work/nginx"
  mkdir -p "$prefix/logs"
  nginx_port="$(free_port)"
  cat >"$prefix/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $prefix/body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $1;
    location / { autoindex on; }
  }
}
CONF
  nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  wait_for_port "$nginx_port" "$nginx_pid"
}

ratio() {  # ours theirs
  python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"
}

median() {
  python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"
}

make_big_file() {  # path: 1 GiB of random bytes, left in the page cache
  head -c 1073741824 /dev/urandom >"$1"
  cat "$1" >/dev/null
}
