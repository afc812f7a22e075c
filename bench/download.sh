#!/usr/bin/env bash
# One connection downloading a 1 GiB file from the page cache: our server's
# throughput against nginx's (sendfile on). Median of RUNS runs each.
source "$(dirname "$0")/lib.sh"
runs="${RUNS:-5}"

mkdir -p "$work/share"
make_big_file "$work/share/big.bin"
start_ferrova "$work/share"
start_nginx "$work/share"

speed() {  # url
  curl -s -o /dev/null --max-time 60 -w '%{speed_download}' "$1"
}
ours=(); theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(speed "http://127.0.0.1:$ferrova_port/big.bin")")
  theirs+=("$(speed "http://127.0.0.1:$nginx_port/big.bin")")
done
o="$(median "${ours[@]}")"; t="$(median "${theirs[@]}")"
echo "download 1 GiB, one connection: ferrova $(python3 -c "print(f'{$o/2**20:.0f}')") MiB/s," \
     "nginx $(python3 -c "print(f'{$t/2**20:.0f}')") MiB/s, ratio $(ratio "$o" "$t") (target >= 0.95)"
