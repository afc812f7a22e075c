#!/usr/bin/env bash
# Upload throughput: a 1 GiB multipart POST to ferrova (curl -F) against a
# 1 GiB PUT to nginx's dav module, both on 127.0.0.1 with their temporary
# files on the same file system as the stored file. Prints both rates, our
# rate as a ratio of nginx's, and ferrova's peak resident memory (VmHWM).
#
# Usage: bench/upload.sh [runs]   (FERROVA_BINARY overrides build/ferrova)
# Needs curl and nginx with the dav module (Debian: nginx-light).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
binary="${FERROVA_BINARY:-$here/build/ferrova}"
size=$((1 << 30))

[ -x "$binary" ] || { echo "no binary at $binary (build first)" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed" >&2; exit 1; }
nginx -V 2>&1 | grep -q http_dav_module ||
  { echo "this nginx has no dav module" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ferrova-bench-upload.XXXXXX")"
ferrova_pid=""
nginx_pid=""
cleanup() {
  for pid in $ferrova_pid $nginx_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {  # port pid
  for _ in $(seq 200); do
    kill -0 "$2" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

echo "generating 1 GiB of random data..."
head -c "$size" /dev/urandom >"$work/big.bin"

# ferrova: its own executable folder (log files) and TEMP (staged uploads).
mkdir -p "$work/exe" "$work/temp" "$work/share"
cp "$binary" "$work/exe/ferrova"
fport="$(free_port)"
(cd "$work/exe" && TEMP="$work/temp" exec ./ferrova "path=$work/share" \
  "port=$fport" </dev/null >"$work/ferrova.out" 2>&1) &
ferrova_pid=$!
wait_port "$fport" "$ferrova_pid" || { echo "ferrova did not start" >&2; cat "$work/ferrova.out" >&2; exit 1; }

# nginx: own prefix, config and body temp folder, in the foreground.
mkdir -p "$work/nginx/root" "$work/nginx/body" "$work/nginx/logs"
nport="$(free_port)"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root root;" )
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$nport;
    root $work/nginx/root;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
wait_port "$nport" "$nginx_pid" || { echo "nginx did not start" >&2; cat "$work/nginx/logs/error.log" >&2; exit 1; }

hwm_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$ferrova_pid/status"; }
echo "ferrova peak resident memory before the uploads: $(hwm_kib) KiB"

best_f=0
best_n=0
for run in $(seq "$runs"); do
  t="$(curl -sS -o /dev/null -w '%{time_total}' -H 'Expect: 100-continue' \
    -F "file=@$work/big.bin;filename=big.bin" "http://127.0.0.1:$fport/")"
  [ "$(stat -c %s "$work/share/big.bin")" = "$size" ] ||
    { echo "ferrova stored a wrong size" >&2; exit 1; }
  rm -f "$work/share/big.bin"
  f="$(awk -v s="$size" -v t="$t" 'BEGIN {printf "%.3f", s / t / 1e9}')"

  code="$(curl -sS -o /dev/null -w '%{http_code} %{time_total}' \
    -T "$work/big.bin" "http://127.0.0.1:$nport/big.bin")"
  t="${code#* }"
  case "$code" in 201*|204*) ;; *) echo "nginx answered $code" >&2; exit 1;; esac
  rm -f "$work/nginx/root/big.bin"
  n="$(awk -v s="$size" -v t="$t" 'BEGIN {printf "%.3f", s / t / 1e9}')"

  echo "run $run: ferrova $f GB/s, nginx $n GB/s"
  best_f="$(awk -v a="$best_f" -v b="$f" 'BEGIN {print (b > a) ? b : a}')"
  best_n="$(awk -v a="$best_n" -v b="$n" 'BEGIN {print (b > a) ? b : a}')"
done

hwm="$(hwm_kib)"
echo "best of $runs: ferrova $best_f GB/s, nginx $best_n GB/s"
awk -v f="$best_f" -v n="$best_n" 'BEGIN {printf "throughput ratio ferrova/nginx: %.2f (target >= 1.0)\n", f / n}'
awk -v k="$hwm" 'BEGIN {printf "ferrova peak resident memory (VmHWM): %.1f MiB (target < 64)\n", k / 1024}'
