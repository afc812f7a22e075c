#!/usr/bin/env bash
# wrk -c32 on the listing of a 1,000-entry folder: our request rate against
# nginx's autoindex of the same folder. ROUNDS alternating runs of each,
# medians compared, so that load from elsewhere hits both alike.
source "$(dirname "$0")/lib.sh"
duration="${DURATION:-5s}"
rounds="${ROUNDS:-3}"

mkdir -p "$work/share/many"
python3 - "$work/share/many" <<'PY'
import os, sys
folder = sys.argv[1]
for i in range(1000):
    if i % 50 == 0:
        os.mkdir(os.path.join(folder, f"folder {i:04d}"))
        continue
    path = os.path.join(folder, f"file {i:04d} & more.{['txt', 'pdf', 'jpg', 'dat'][i % 4]}")
    with open(path, "wb") as f:
        f.truncate(i * 4099)
    t = 1700000000 + i * 86413
    os.utime(path, (t, t))
PY
start_ferrova "$work/share"
start_nginx "$work/share"

rate() {  # url
  wrk -t4 -c32 -d"$duration" --timeout 10s "$1" | awk '/^Requests\/sec:/ {print $2}'
}
curl -s -o /dev/null "http://127.0.0.1:$ferrova_port/many"
curl -s -o /dev/null "http://127.0.0.1:$nginx_port/many/"
ours=(); theirs=()
for _ in $(seq "$rounds"); do
  ours+=("$(rate "http://127.0.0.1:$ferrova_port/many")")
  theirs+=("$(rate "http://127.0.0.1:$nginx_port/many/")")
done
o="$(median "${ours[@]}")"; t="$(median "${theirs[@]}")"
echo "listing of 1,000 entries, wrk -c32, $rounds x $duration: ferrova $o req/s, nginx $t req/s," \
     "ratio $(ratio "$o" "$t") (target >= 1.0)"
