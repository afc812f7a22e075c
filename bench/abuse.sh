#!/usr/bin/env bash
# Hostile clients against our server and nginx, side by side on loopback.
# For each attack, a fresh server of each kind; bench/abuse.py opens the
# attack's connections from 127.0.0.2 in growing steps (up to MAX, default
# 10,000) and after each step asks for "/" from 127.0.0.1. Prints, per
# attack and server, the largest number of hostile connections at which that
# page still came whole within 2 s, the server's memory under it (PSS summed
# over its processes), and its memory after the attack ended: read once its
# resident size is back within twice the start, or AFTER seconds (default
# 60) after the end, with both after/start ratios (PSS and resident).
#
#   bash bench/abuse.sh [path/to/ferrova]          (default build/ferrova)
#
# ATTACKS picks rows (default all): idle slowloris keepalive slow-download
# slow-listing parallel-listing. Both servers start with a descriptor soft
# limit of 1,024, as a login shell gives; nginx raises its own
# (worker_rlimit_nofile). A server whose memory passes MEMORY_CAP_MIB
# (default 4096) ends its ramp there, so that one that builds every page in
# memory cannot take the machine down (the step that passes it is cut short
# and still counts when its page came). Needs nginx-light, curl, python3:
# bash scripts/install-deps.sh bench
[ -n "${1:-}" ] && FERROVA_BINARY="$(realpath "$1")"
source "$(dirname "$0")/lib.sh"
max="${MAX:-10000}"
after="${AFTER:-60}"
cap="${MEMORY_CAP_MIB:-4096}"
attacks="${ATTACKS:-idle slowloris keepalive slow-download slow-listing parallel-listing}"
hard="$(ulimit -Hn)"
ulimit -Sn 1024
[ "$hard" = unlimited ] && hard=1048576
[ "$hard" -ge $((max + 200)) ] ||
  echo "note: descriptor hard limit $hard is below $max connections plus the server's own" >&2

mkdir -p "$work/share"
echo "a small file" >"$work/share/small.txt"
truncate -s 64M "$work/share/big.bin"
python3 - "$work/share" <<'PY'
import os, sys
for name, count in (("many60k", 60000), ("many100k", 100000)):
    folder = os.path.join(sys.argv[1], name)
    os.mkdir(folder)
    for i in range(count):
        open(os.path.join(folder, f"file {i:06d} & more.{['txt', 'pdf', 'jpg', 'dat'][i % 4]}"),
             "wb").close()
PY
chmod -R a+rX "$work/share"

# start_nginx_many ROOT: nginx as lib.sh starts it, but for 10,000+
# connections; sets nginx_port and nginx_pid.
start_nginx_many() {
  local prefix="$work/nginx"
  mkdir -p "$prefix/logs"
  nginx_port="$(free_port)"
  cat >"$prefix/nginx.conf" <<CONF
daemon off;
worker_processes auto;
worker_rlimit_nofile $hard;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections $((max + 500)); }
http {
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $prefix/body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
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

stop_server() {  # pid: ends it and forgets it, so that cleanup kills no reused PID
  kill "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

path_of() {  # attack server
  case "$1" in
    keepalive) echo /small.txt ;;
    slow-download) echo /big.bin ;;
    slow-listing) [ "$2" = nginx ] && echo /many60k/ || echo /many60k ;;
    parallel-listing) [ "$2" = nginx ] && echo /many100k/ || echo /many100k ;;
    *) echo / ;;
  esac
}

echo "abuse: up to $max hostile connections from 127.0.0.2, fresh client from 127.0.0.1;" \
  "$(nproc) cores; $(uptime)"
for attack in $attacks; do
  for server in ferrova nginx; do
    if [ "$server" = ferrova ]; then
      start_ferrova "$work/share" || { cat "$work/ferrova.out" >&2; exit 1; }
      port=$ferrova_port; pid=$ferrova_pid
    else
      start_nginx_many "$work/share" || { cat "$work/nginx/logs/error.log" >&2; exit 1; }
      port=$nginx_port; pid=$nginx_pid
    fi
    python3 "$here/bench/abuse.py" "$attack" "$port" "$pid" --max "$max" \
      --after "$after" --memory-cap-mib "$cap" --path "$(path_of "$attack" "$server")" \
      2>"$work/$attack-$server.steps" >"$work/$attack-$server.json" ||
      { echo "abuse.py failed on $attack against $server:" >&2; cat "$work/$attack-$server.steps" >&2; exit 1; }
    kill -0 "$pid" 2>/dev/null || echo "note: $server ended during $attack" >&2
    stop_server "$pid"
  done
  python3 - "$work/$attack-ferrova.json" "$work/$attack-nginx.json" "$(uptime)" <<'PY'
import json, sys
def mib(kib):
    return f"{kib / 1024:.0f} MiB" if kib >= 10240 else f"{kib / 1024:.1f} MiB"
rows = []
for name, path in (("ferrova", sys.argv[1]), ("nginx", sys.argv[2])):
    r = json.load(open(path))
    best = r["best"]
    held = best["count"] if best else 0
    limit = (f", failed at {r['failed_at']}" if "failed_at" in r else
             f", {r['stopped']}" if "stopped" in r else "")
    under = mib(best["memory_kib"]) if best else "-"
    extra = ""
    if best and "clients_served" in best:
        extra = f", {best['clients_served']} clients served"
    threads = ""
    if name == "ferrova":
        threads = (f" (threads {r['base_threads']}/{best['threads'] if best else '-'}"
                   f"/{r['after_threads']})")
    rows.append(f"  {name:8} {held:>6} held{limit}{extra}; memory {mib(r['base_kib'])} at start,"
                f" {under} under it, {mib(r['after_kib'])} {r['after_s']} s after{threads}")
    rows.append(f"           after/start: {r['after_kib'] / r['base_kib']:.2f} (PSS),"
                f" {r['after_rss_kib'] / r['base_rss_kib']:.2f} (resident,"
                f" {mib(r['base_rss_kib'])} to {mib(r['after_rss_kib'])})")
    rows.append("           steps (connections:MiB, x = no page in 2 s): " + " ".join(
        f"{step['count']}{'' if step['ok'] else 'x'}:{step['memory_kib'] / 1024:.0f}"
        for step in r["steps"]))
print(f"{r['attack']}:")
print("\n".join(rows))
print(f"  load: {sys.argv[3].split('load average:')[1].strip()}")
PY
done
