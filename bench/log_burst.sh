#!/usr/bin/env bash
# The activity log under a burst and under a flood, beside nginx's access log.
#
# Burst: wrk -c100 for 3 s on a small file; prints the requests answered and
# the download lines that reached the log files (counted while they rotate),
# for our server and for nginx with its access log on. Target: equal.
# Flood: one download, then 5 s of 404s from one address; afterwards the
# start line and that download must still be in the log files.
#
#   bash bench/log_burst.sh [path/to/ferrova]     (default build/ferrova)
#
# Needs nginx-light, wrk, curl, python3: bash scripts/install-deps.sh bench
# BURST (seconds, default 3) and FLOOD (seconds, default 5) tune it.
source "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] && FERROVA_BINARY="$(realpath "$1")"
burst="${BURST:-3}"
flood="${FLOOD:-5}"

mkdir -p "$work/share"
head -c 100 /dev/urandom >"$work/share/small.bin"
chmod -R a+rX "$work/share"

# start_ours NAME: our server from its own folder $work/NAME (log files land
# there); sets port and pid.
start_ours() {
  mkdir -p "$work/$1/temp"
  cp "$FERROVA_BINARY" "$work/$1/ferrova"
  port="$(free_port)"
  (cd "$work/$1" && TEMP="$work/$1/temp" exec ./ferrova "path=$work/share" \
     "port=$port" </dev/null >"$work/$1/console.out" 2>&1) &
  pid=$!
  pids+=("$pid")
  wait_for_port "$port" "$pid"
}

answered() {  # wrk output: the number of requests it got answers to
  sed -n 's/^ *\([0-9]*\) requests in.*/\1/p'
}

echo "== burst: wrk -t4 -c100 -d${burst}s on a 100-byte file"
start_ours burst
python3 "$here/bench/log_lines.py" "$work/burst" "$work/burst.stop" "的用户下载文件: " \
  >"$work/burst.count" &
counter=$!
pids+=("$counter")
sleep 0.3
wrk -t4 -c100 -d"${burst}s" "http://127.0.0.1:$port/small.bin" >"$work/burst.wrk"
touch "$work/burst.stop"
wait "$counter"
ours_requests="$(answered <"$work/burst.wrk")"
read -r _ ours_lines <"$work/burst.count"
kill "$pid"

# nginx beside it, its access log written to a file in its own buffered way.
prefix="$work/nginx"
mkdir -p "$prefix/logs"
chmod 777 "$prefix/logs"
nginx_port="$(free_port)"
cat >"$prefix/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 1024; }
http {
  access_log $prefix/logs/access.log;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $prefix/body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  server { listen 127.0.0.1:$nginx_port; root $work/share; }
}
CONF
nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for_port "$nginx_port" "$nginx_pid" || true
: >"$prefix/logs/access.log"
wrk -t4 -c100 -d"${burst}s" "http://127.0.0.1:$nginx_port/small.bin" >"$work/nginx.wrk"
kill "$nginx_pid"
for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
nginx_requests="$(answered <"$work/nginx.wrk")"
nginx_lines="$(grep -c 'GET /small.bin' "$prefix/logs/access.log" || true)"

printf '%-8s %12s %14s %8s\n' "" requests "log lines" "lines/req"
printf '%-8s %12s %14s %8s\n' ours "$ours_requests" "$ours_lines" "$(ratio "$ours_lines" "$ours_requests")"
printf '%-8s %12s %14s %8s\n' nginx "$nginx_requests" "$nginx_lines" "$(ratio "$nginx_lines" "$nginx_requests")"
echo "ours/nginx requests answered: $(ratio "$ours_requests" "$nginx_requests")"

echo "== flood: one download, then ${flood}s of 404s from 127.0.0.1"
start_ours flood
curl -s -o /dev/null "http://127.0.0.1:$port/small.bin"
sleep 1.5
wrk -t4 -c100 -d"${flood}s" "http://127.0.0.1:$port/no/such/file" >"$work/flood.wrk"
sleep 2.5
kill "$pid"
logs=("$work/flood"/log*.txt)
start_kept=no; download_kept=no
grep -q '启动程序' "${logs[@]}" && start_kept=yes
grep -q '的用户下载文件: ' "${logs[@]}" && download_kept=yes
warnings="$(cat "${logs[@]}" | grep -c '的用户尝试获取不存在的文件或目录' || true)"
echo "404s answered: $(answered <"$work/flood.wrk"); warning lines written: $warnings"
echo "start line kept: $start_kept; download before the flood kept: $download_kept"
uptime
