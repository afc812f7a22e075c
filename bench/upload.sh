#!/usr/bin/env bash
# One connection uploading 1 GiB: a multipart POST to our server (curl -F,
# Expect: 100-continue) against a PUT to nginx's dav module, both with their
# temporary files on the same file system as the stored file. Prints both
# rates (median of RUNS runs), our rate as a ratio of nginx's, and our peak
# resident memory over all uploads (VmHWM).
source "$(dirname "$0")/lib.sh"
runs="${RUNS:-3}"
size=1073741824
nginx -V 2>&1 | grep -q http_dav_module ||
  { echo "this nginx has no dav module (Debian: nginx-light)" >&2; exit 1; }

# start_nginx_dav ROOT: sets nginx_port and nginx_pid (the master process).
start_nginx_dav() {
  local prefix="$work/nginx-dav"
  mkdir -p "$prefix/logs" "$prefix/body"
  nginx_port="$(free_port)"
  cat >"$prefix/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
$([ "$(id -u)" = 0 ] && echo "user root root;")
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $prefix/body;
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

mkdir -p "$work/share" "$work/dav"
make_big_file "$work/big.bin"
start_ferrova "$work/share"
start_nginx_dav "$work/dav"

rate() {  # seconds -> bytes per second
  python3 -c "import sys; print($size / float(sys.argv[1]))" "$1"
}
ours=(); theirs=()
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
  ours+=("$(rate "$t")")

  sync
  answer="$(curl -sS -o /dev/null --max-time 120 -w '%{http_code} %{time_total}' \
    -T "$work/big.bin" "http://127.0.0.1:$nginx_port/big.bin")"
  case "$answer" in 201\ *|204\ *) ;; *) echo "nginx answered $answer" >&2; exit 1;; esac
  [ "$(stat -c %s "$work/dav/big.bin")" = "$size" ] ||
    { echo "nginx stored a wrong size" >&2; exit 1; }
  rm -f "$work/dav/big.bin"
  theirs+=("$(rate "${answer#* }")")
  echo "run $run: ferrova $(python3 -c "print(f'{${ours[-1]}/2**20:.0f}')") MiB/s," \
       "nginx $(python3 -c "print(f'{${theirs[-1]}/2**20:.0f}')") MiB/s"
done
hwm="$(awk '/^VmHWM:/ {print $2}' "/proc/$ferrova_pid/status")"
o="$(median "${ours[@]}")"; t="$(median "${theirs[@]}")"
echo "upload 1 GiB, one connection: ferrova $(python3 -c "print(f'{$o/2**20:.0f}')") MiB/s," \
     "nginx $(python3 -c "print(f'{$t/2**20:.0f}')") MiB/s, ratio $(ratio "$o" "$t") (target >= 1.0)"
echo "ferrova peak resident memory (VmHWM): $(python3 -c "print(f'{$hwm/1024:.1f}')") MiB (target < 64)"
