#!/usr/bin/env bash
# Uploads to our server (multipart POST, curl -F, Expect: 100-continue)
# against PUTs to nginx's dav module, in three cases:
#   1. one connection uploading 1 GiB, temporary files on the share's file
#      system (target: at least 1.2 times nginx);
#   2. PARALLEL (50) connections uploading 200 MiB each at once, same file
#      system; the aggregate rate (target: at least 1.0 times nginx);
#   3. case 1 with both temporary folders on a tmpfs, so the upload must be
#      copied across file systems (skipped where no tmpfs can be mounted).
# Prints the rates (median of RUNS runs), our rate as a ratio of nginx's,
# and our peak resident memory over all uploads (VmHWM).
source "$(dirname "$0")/lib.sh"
runs="${RUNS:-3}"
size=1073741824
nginx -V 2>&1 | grep -q http_dav_module ||
  { echo "this nginx has no dav module (Debian: nginx-light)" >&2; exit 1; }

parallel="${PARALLEL:-50}"
part_size=$((200 * 1048576))

# start_nginx_dav ROOT [BODY_TEMP]: sets nginx_port and nginx_pid (the
# master process). As many workers as cores, as our server has threads.
start_nginx_dav() {
  local prefix="$work/nginx-dav-$(basename "$1")"
  local body="${2:-$prefix/body}"
  mkdir -p "$prefix/logs" "$body"
  nginx_port="$(free_port)"
  cat >"$prefix/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
$([ "$(id -u)" = 0 ] && echo "user root root;")
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $body;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$nginx_port;
    root $1;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
CONF
  nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  wait_for_port "$nginx_port" "$nginx_pid"
}

# stop_servers: ends the servers started so far, by their PIDs.
stop_servers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  pids=()
}

mib() { python3 -c "import sys; print(f'{float(sys.argv[1])/2**20:.0f}')" "$1"; }
rate() {  # bytes seconds -> bytes per second
  python3 -c "import sys; print(float(sys.argv[1]) / float(sys.argv[2]))" "$1" "$2"
}
now() { date +%s.%N; }

# one_upload_case LABEL TARGET: RUNS runs of one 1 GiB upload to each server
# (already started over $work/share and $work/dav); prints the medians.
one_upload_case() {
  local ours=() theirs=() t answer
  for run in $(seq "$runs"); do
    # No dirty pages left by the upload before: neither server pays for the
    # other's write-back.
    sync
    t="$(curl -sS -o /dev/null --max-time 120 -w '%{time_total}' \
      -H 'Expect: 100-continue' -F "file=@$work/big.bin;filename=big.bin" \
      "http://127.0.0.1:$ferrova_port/")"
    [ "$(stat -c %s "$work/share/big.bin")" = "$size" ] ||
      { echo "ferrova stored a wrong size" >&2; exit 1; }
    rm -f "$work/share/big.bin"
    ours+=("$(rate "$size" "$t")")

    sync
    answer="$(curl -sS -o /dev/null --max-time 120 -w '%{http_code} %{time_total}' \
      -T "$work/big.bin" "http://127.0.0.1:$nginx_port/big.bin")"
    case "$answer" in 201\ *|204\ *) ;; *) echo "nginx answered $answer" >&2; exit 1;; esac
    [ "$(stat -c %s "$work/dav/big.bin")" = "$size" ] ||
      { echo "nginx stored a wrong size" >&2; exit 1; }
    rm -f "$work/dav/big.bin"
    theirs+=("$(rate "$size" "${answer#* }")")
    echo "  run $run: ferrova $(mib "${ours[-1]}") MiB/s, nginx $(mib "${theirs[-1]}") MiB/s"
  done
  local o t2
  o="$(median "${ours[@]}")"; t2="$(median "${theirs[@]}")"
  echo "$1: ferrova $(mib "$o") MiB/s, nginx $(mib "$t2") MiB/s," \
       "ratio $(ratio "$o" "$t2") ($2)"
}

# parallel_case: RUNS runs of $parallel simultaneous 200 MiB uploads to each
# server; the aggregate rate is all bytes over the time until the last ends.
parallel_case() {
  local ours=() theirs=() start end i jobs
  local total=$((parallel * part_size))
  for run in $(seq "$runs"); do
    sync
    jobs=()
    start="$(now)"
    for i in $(seq "$parallel"); do
      curl -sS -o /dev/null --max-time 300 -H 'Expect: 100-continue' \
        -F "file=@$work/part.bin;filename=part$i.bin" \
        "http://127.0.0.1:$ferrova_port/p/" & jobs+=($!)
    done
    for i in "${jobs[@]}"; do wait "$i"; done
    end="$(now)"
    [ "$(find "$work/share/p" -type f -size "${part_size}c" | wc -l)" = "$parallel" ] ||
      { echo "ferrova stored wrong files" >&2; exit 1; }
    rm -rf "$work/share/p"
    ours+=("$(rate "$total" "$(python3 -c "print($end - $start)")")")

    sync
    jobs=()
    start="$(now)"
    for i in $(seq "$parallel"); do
      curl -sS -o /dev/null --max-time 300 -T "$work/part.bin" \
        "http://127.0.0.1:$nginx_port/p/part$i.bin" & jobs+=($!)
    done
    for i in "${jobs[@]}"; do wait "$i"; done
    end="$(now)"
    [ "$(find "$work/dav/p" -type f -size "${part_size}c" | wc -l)" = "$parallel" ] ||
      { echo "nginx stored wrong files" >&2; exit 1; }
    rm -rf "$work/dav/p"
    theirs+=("$(rate "$total" "$(python3 -c "print($end - $start)")")")
    echo "  run $run: ferrova $(mib "${ours[-1]}") MiB/s, nginx $(mib "${theirs[-1]}") MiB/s"
  done
  local o t2
  o="$(median "${ours[@]}")"; t2="$(median "${theirs[@]}")"
  echo "upload $parallel x 200 MiB at once: ferrova $(mib "$o") MiB/s," \
       "nginx $(mib "$t2") MiB/s, ratio $(ratio "$o" "$t2") (target >= 1.0)"
}

mkdir -p "$work/share" "$work/dav"
make_big_file "$work/big.bin"
head -c "$part_size" "$work/big.bin" >"$work/part.bin"
echo "load before: $(uptime)"

start_ferrova "$work/share"
start_nginx_dav "$work/dav"
one_upload_case "upload 1 GiB, one connection, same file system" "target >= 1.2"
parallel_case
hwm="$(awk '/^VmHWM:/ {print $2}' "/proc/$ferrova_pid/status")"
stop_servers

# Cross-device: both temporary folders on a tmpfs of their own, mounted
# where our server's TEMP is.
rm -rf "$work/temp"
mkdir -p "$work/temp"
if mount -t tmpfs -o size=$((size / 1048576 + 256))m tmpfs "$work/temp" 2>/dev/null; then
  trap 'umount -l "$work/temp" 2>/dev/null || true; cleanup' EXIT
  start_ferrova "$work/share"
  start_nginx_dav "$work/dav" "$work/temp/nginx"
  one_upload_case "upload 1 GiB, one connection, temporary folder on a tmpfs" \
    "target: at least today's"
  stop_servers
  umount -l "$work/temp"
  trap cleanup EXIT
else
  echo "upload across file systems: skipped, no tmpfs can be mounted here"
fi
echo "load after: $(uptime)"
echo "ferrova peak resident memory (VmHWM), same file system: $(python3 -c "print(f'{$hwm/1024:.1f}')") MiB (target < 64)"
