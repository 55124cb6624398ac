#!/usr/bin/env bash
# Hostile sources, the slow correct peer: a SIZE_MIB file (10) on nginx with its block list
# beside it, fetched by qg-get from nginx alone, then with one peer that sends right bytes
# slowly: another qg-get that fetched the file first and seeds it through qg-lookup at an
# upload limit of 2 KiB/s, then of 512 B/s. The measured run is told the lookup and finds
# the peer there. For each: the median wall time of RUNS runs (3), its ratio to the run
# alone, and whether every run ended with the right bytes.
#   bash bench/run_slow_peer_bench.sh
#   RUNS=5 SIZE_MIB=64 bash bench/run_slow_peer_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/release_build.sh
source bench/nginx_site.sh

runs=${RUNS:-3}
size_mib=${SIZE_MIB:-10}
limit=${LIMIT:-600} # seconds a run may take before it counts as failed

build_release qg-get qg-lookup >/dev/null
qgget=$PWD/build/release/tools/qg-get
qglookup=$PWD/build/release/tools/qg-lookup

work=$(mktemp -d /dev/shm/qg-slow-peer-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_nginx
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out" "$work/nginx"
head -c $((size_mib << 20)) /dev/urandom > "$work/www/file.bin"
"$qgget" --make-blocks "$work/www/file.bin" >/dev/null 2>&1
start_nginx "$work/www" "$work/nginx"
url=http://127.0.0.1:$nginx_port/file.bin

"$qglookup" --listen 127.0.0.1:0 > "$work/lookup.port" 2> "$work/lookup.log" &
pids+=("$!")
for _ in $(seq 50); do [ -s "$work/lookup.port" ] && break; sleep 0.1; done
lookup=127.0.0.1:$(head -1 "$work/lookup.port")

# start_peer RATE: a qg-get that fetches the file, then seeds it at RATE bytes per second.
peer_pid=""
start_peer() {
  rm -rf "$work/peer"
  mkdir -p "$work/peer"
  "$qgget" "$url" -o "$work/peer/file.bin" --lookup "$lookup" --seed 3600 \
    --upload-limit "$1" 2> "$work/peer.log" &
  peer_pid=$!
  pids+=("$peer_pid")
  for _ in $(seq 100); do grep -q "seeding on port" "$work/peer.log" && return 0; sleep 0.1; done
  echo "the peer did not begin seeding" >&2
  exit 1
}
stop_peer() {
  kill "$peer_pid" 2>/dev/null || true
  wait "$peer_pid" 2>/dev/null || true
}

declare -A times
# measure LABEL ARGS...: one run of qg-get with ARGS, checked, its time recorded.
measure() {
  local label=$1
  shift
  rm -f "$work"/out/*
  if ! /usr/bin/time -f "%e" -o "$work/time" timeout "$limit" "$qgget" "$url" \
      -o "$work/out/file.bin" "$@" >/dev/null 2>"$work/stderr"; then
    echo "$label: failed ($(tail -1 "$work/stderr"))" >&2
    echo "$limit" > "$work/time"
  elif ! cmp -s "$work/out/file.bin" "$work/www/file.bin"; then
    echo "$label: wrong content at the destination" >&2
    exit 1
  fi
  times[$label]+="$(tail -1 "$work/time") "
}

labels=("nginx alone" "peer at 2048 B/s" "peer at 512 B/s")
for run in $(seq "$runs"); do
  measure "nginx alone"
  for rate in 2048 512; do
    start_peer "$rate"
    measure "peer at $rate B/s" --lookup "$lookup"
    stop_peer
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "slow correct peer: ${size_mib} MiB with its block list from nginx on 127.0.0.1, alone and" \
  "beside one announced peer with that upload limit; runs: $runs (interleaved)"
printf "%-20s %8s %10s   %s\n" case "median s" "vs alone" runs
alone=$(echo "${times[nginx alone]}" | median)
for label in "${labels[@]}"; do
  t=$(echo "${times[$label]}" | median)
  awk -v l="$label" -v t="$t" -v a="$alone" -v all="${times[$label]}" \
    'BEGIN { printf "%-20s %8.2f %10.2f   %s\n", l, t, t / a, all }'
done
