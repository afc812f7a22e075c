#!/usr/bin/env bash
# wrk -c32 on the listing of a 1,000-entry folder: our server against nginx's
# autoindex of the same folder. Prints each server's CPU time per request
# (user + system, read from /proc before and after each run, nginx's workers
# included) and the request rates, ours as ratios of nginx's. ROUNDS
# alternating runs of each, medians compared, so that load from elsewhere
# hits both alike; CPU per request is the figure that load disturbs least.
#
#   FERROVA_BINARY=path/to/ferrova bash bench/listing.sh
#
# DURATION (wrk's -d, default 5s) and ROUNDS (default 3) tune it.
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

# "user system" CPU clock ticks used so far by a process and its child
# processes (nginx's workers); a process's figure includes all its threads,
# ended ones too.
cpu_ticks() {  # pid
  local user=0 system=0 pid u s
  for pid in "$1" $(pgrep -P "$1" || true); do
    read -r u s < <(awk '{print $14, $15}' "/proc/$pid/stat")
    user=$((user + u)) system=$((system + s))
  done
  echo "$user $system"
}

# Prints "requests_per_second cpu_us_per_request user_us system_us" of one
# wrk run.
run() {  # url pid
  local u0 s0 u1 s1
  read -r u0 s0 < <(cpu_ticks "$2")
  wrk -t4 -c32 -d"$duration" --timeout 10s "$1" >"$work/wrk.out"
  read -r u1 s1 < <(cpu_ticks "$2")
  awk -v u="$((u1 - u0))" -v s="$((s1 - s0))" -v hz="$(getconf CLK_TCK)" '
    /requests in/ { n = $1 }
    /^Requests\/sec:/ { r = $2 }
    END { f = 1e6 / hz / n; printf "%s %.1f %.1f %.1f\n", r, (u + s) * f, u * f, s * f }' \
    "$work/wrk.out"
}

ours_url="http://127.0.0.1:$ferrova_port/many"
nginx_url="http://127.0.0.1:$nginx_port/many/"
echo "page: ferrova $(curl -s "$ours_url" | wc -c) bytes, nginx $(curl -s "$nginx_url" | wc -c) bytes;" \
     "$(nproc) cores; load: $(uptime | sed 's/.*load average: //')"
ours_rate=(); ours_cpu=(); nginx_rate=(); nginx_cpu=()
for round in $(seq "$rounds"); do
  read -r r c u s < <(run "$ours_url" "$ferrova_pid")
  ours_rate+=("$r"); ours_cpu+=("$c")
  echo "round $round ferrova: $r requests/s, $c us CPU per request ($u user, $s system)"
  read -r r c u s < <(run "$nginx_url" "$nginx_pid")
  nginx_rate+=("$r"); nginx_cpu+=("$c")
  echo "round $round nginx:   $r requests/s, $c us CPU per request ($u user, $s system)"
done
oc="$(median "${ours_cpu[@]}")"; nc="$(median "${nginx_cpu[@]}")"
orate="$(median "${ours_rate[@]}")"; nrate="$(median "${nginx_rate[@]}")"
echo "listing of 1,000 entries, wrk -c32, $rounds x $duration (medians):"
echo "  CPU per request: ferrova $oc us, nginx $nc us, ratio $(ratio "$oc" "$nc") (target <= 1.0)"
echo "  requests/s:      ferrova $orate, nginx $nrate, ratio $(ratio "$orate" "$nrate")"
echo "load after: $(uptime | sed 's/.*load average: //')"
