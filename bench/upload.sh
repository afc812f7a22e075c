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

mib() { python3 -c "import sys; print(f'{float(sys.argv[1])/2**20:.0f}')" "$1"; }
rate() {  # bytes seconds -> bytes per second
  python3 -c "import sys; print(float(sys.argv[1]) / float(sys.argv[2]))" "$1" "$2"
}
now() { date +%s.%N; }

# upload_case COUNT FILE FOLDER LABEL TARGET: RUNS runs of COUNT
# simultaneous uploads of FILE into FOLDER ("" or "name/") of each server
# (already started over $work/share and $work/dav). The rate is all bytes
# over the time until the last upload ends; prints the medians and their
# ratio.
upload_case() {
  local count="$1" file="$2" folder="$3" label="$4" target="$5"
  local each total ours=() theirs=() run o t
  each="$(stat -c %s "$file")"
  total=$((count * each))
  for run in $(seq "$runs"); do
    o="$(timed_uploads ferrova "$count" "$file" "$folder" "$each" "$total")"
    t="$(timed_uploads nginx "$count" "$file" "$folder" "$each" "$total")"
    ours+=("$o") theirs+=("$t")
    echo "  run $run: ferrova $(mib "$o") MiB/s, nginx $(mib "$t") MiB/s"
  done
  o="$(median "${ours[@]}")"
  t="$(median "${theirs[@]}")"
  echo "$label: ferrova $(mib "$o") MiB/s, nginx $(mib "$t") MiB/s," \
       "ratio $(ratio "$o" "$t") ($target)"
}

# timed_uploads SERVER COUNT FILE FOLDER EACH TOTAL: COUNT uploads at once to
# SERVER (ferrova: multipart POST with Expect: 100-continue; nginx: PUT),
# checked and removed again; prints the bytes per second. Runs in a command
# substitution, where set -e does not hold: failures exit by hand.
timed_uploads() {
  local server="$1" count="$2" file="$3" folder="$4" each="$5" total="$6"
  local root jobs=() i start end
  case "$server" in ferrova) root="$work/share" ;; nginx) root="$work/dav" ;; esac
  # No dirty pages left by the uploads before: neither server pays for the
  # other's write-back.
  sync
  start="$(now)"
  for i in $(seq "$count"); do
    if [ "$server" = ferrova ]; then
      curl -sS -o /dev/null --max-time 300 -H 'Expect: 100-continue' \
        -F "file=@$file;filename=up$i.bin" \
        "http://127.0.0.1:$ferrova_port/$folder" &
    else
      curl -sS -o /dev/null --max-time 300 -w '%{http_code}\n' -T "$file" \
        "http://127.0.0.1:$nginx_port/${folder}up$i.bin" >"$work/answer$i" &
    fi
    jobs+=($!)
  done
  for i in "${jobs[@]}"; do
    wait "$i" || { echo "an upload to $server failed" >&2; exit 1; }
  done
  end="$(now)"
  if [ "$server" = nginx ]; then
    for i in $(seq "$count"); do
      case "$(cat "$work/answer$i")" in 201|204) ;;
        *) echo "nginx answered $(cat "$work/answer$i")" >&2; exit 1 ;; esac
    done
  fi
  [ "$(find "$root/$folder" -maxdepth 1 -type f -name 'up*.bin' -size "${each}c" | wc -l)" = "$count" ] ||
    { echo "$server stored wrong files" >&2; exit 1; }
  if [ -n "$folder" ]; then rm -rf "${root:?}/$folder"; else rm -f "$root"/up*.bin; fi
  rate "$total" "$(python3 -c "print($end - $start)")"
}

mkdir -p "$work/share" "$work/dav"
make_big_file "$work/big.bin"
head -c "$part_size" "$work/big.bin" >"$work/part.bin"
echo "load before: $(uptime)"

start_ferrova "$work/share"
start_nginx_dav "$work/dav"
upload_case 1 "$work/big.bin" "" \
  "upload 1 GiB, one connection, same file system" "target >= 1.2"
upload_case "$parallel" "$work/part.bin" p/ \
  "upload $parallel x 200 MiB at once" "target >= 1.0"
hwm="$(awk '/^VmHWM:/ {print $2}' "/proc/$ferrova_pid/status")"
stop_started

# Cross-device: both temporary folders on a tmpfs of their own, mounted
# where our server's TEMP is.
rm -rf "$work/temp"
mkdir -p "$work/temp"
if mount -t tmpfs -o size=$((size / 1048576 + 256))m tmpfs "$work/temp" 2>/dev/null; then
  trap 'umount -l "$work/temp" 2>/dev/null || true; cleanup' EXIT
  start_ferrova "$work/share"
  start_nginx_dav "$work/dav" "$work/temp/nginx"
  upload_case 1 "$work/big.bin" "" \
    "upload 1 GiB, one connection, temporary folder on a tmpfs" \
    "target: at least today's"
  stop_started
  umount -l "$work/temp"
  trap cleanup EXIT
else
  echo "upload across file systems: skipped, no tmpfs can be mounted here"
fi
echo "load after: $(uptime)"
echo "ferrova peak resident memory (VmHWM), same file system: $(python3 -c "print(f'{$hwm/1024:.1f}')") MiB (target < 64)"
