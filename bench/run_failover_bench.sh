#!/usr/bin/env bash
# qg-lookup through a Redis fail-over: a master, a replica and three sentinels (down after
# 1000 ms) on 127.0.0.1, qg-lookup on them with --redis-sentinel, THREADS clients
# announcing and looking up without pause (bench/failover_load.py). KILL_AFTER seconds in,
# the master is killed (SIGKILL); the load goes on for SECONDS in all. Reports the requests
# answered 200 and 503, the other errors, how fast the 503s came, when the sentinels named
# the new master and when the service answered 200 again; then that the service lives on,
# that announcements reach the new master and that a restarted service still knows them;
# last, with no Redis at all, that a lookup is answered 503 at once and qg-get (beside
# qg-lookup) still downloads from its server, and how soon the service serves again when
# Redis returns.
#   bash bench/run_failover_bench.sh
#   THREADS=8 SECONDS_ALL=20 KILL_AFTER=5 bash bench/run_failover_bench.sh
#   QG_LOOKUP=build/package/tools/qg-lookup bash bench/run_failover_bench.sh   # no build
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/release_build.sh

threads=${THREADS:-8}
seconds=${SECONDS_ALL:-20}
kill_after=${KILL_AFTER:-5}
master_name=qgbench

for program in redis-server redis-sentinel redis-cli curl; do
  command -v "$program" >/dev/null || { echo "$program is missing: run scripts/setup" >&2; exit 1; }
done
if [ -n "${QG_LOOKUP:-}" ]; then
  lookup=$(realpath "$QG_LOOKUP")
else
  build_release qg-lookup >/dev/null
  lookup=$PWD/build/release/tools/qg-lookup
fi

work=$(mktemp -d /tmp/qg-failover-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local tries=$(($1 * 20))
  shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}
now() { date +%s.%N; }

master=$(free_port)
replica=$(free_port)
redis() {  # redis PORT [ARG...]
  local port=$1
  shift
  redis-server --port "$port" --bind 127.0.0.1 --save "" --appendonly no --dir "$work" \
    --logfile "$work/redis-$port.log" "$@" &
  pids+=($!)
  wait_for 10 redis-cli -p "$port" ping || { echo "redis-server on $port did not start" >&2; exit 1; }
}
redis "$master"
master_pid=${pids[-1]}
disown "$master_pid"  # its kill is no news
redis "$replica" --replicaof 127.0.0.1 "$master"
sentinels=()
for i in 1 2 3; do
  port=$(free_port)
  cat >"$work/sentinel$i.conf" <<EOF
port $port
bind 127.0.0.1
dir $work
logfile $work/sentinel$i.log
sentinel monitor $master_name 127.0.0.1 $master 2
sentinel down-after-milliseconds $master_name 1000
sentinel failover-timeout $master_name 5000
EOF
  redis-sentinel "$work/sentinel$i.conf" &
  pids+=($!)
  sentinels+=("$port")
done
ready() {
  local s
  for s in "${sentinels[@]}"; do
    [ "$(redis-cli -p "$s" sentinel replicas "$master_name" | grep -c '^name$')" -eq 1 ] || return 1
    [ "$(redis-cli -p "$s" sentinel sentinels "$master_name" | grep -c '^name$')" -eq 2 ] || return 1
  done
}
wait_for 60 ready || { echo "the sentinels did not find the replica and each other" >&2; exit 1; }
sentinel_list=$(printf '127.0.0.1:%s,' "${sentinels[@]}")
sentinel_list=${sentinel_list%,}

start_lookup() {
  coproc LOOKUP { exec "$lookup" --listen 127.0.0.1:0 --redis-sentinel "$sentinel_list" \
    --redis-master "$master_name" 2>>"$work/lookup.log"; }
  lookup_pid=$LOOKUP_PID
  pids+=("$lookup_pid")
  read -r lookup_port <&"${LOOKUP[0]}"
}
start_lookup
echo "master 127.0.0.1:$master, replica 127.0.0.1:$replica, sentinels $sentinel_list;" \
  "qg-lookup on $lookup_port ($lookup); $threads clients for $seconds s, the master killed at $kill_after s"

/usr/bin/python3 bench/failover_load.py "$lookup_port" "$threads" "$seconds" "$work/requests" &
load_pid=$!
sleep "$kill_after"
kill -9 "$master_pid"
killed_at=$(now)
wait_for 60 bash -c "redis-cli -p ${sentinels[0]} sentinel get-master-addr-by-name $master_name | grep -qx $replica" ||
  { echo "no fail-over" >&2; exit 1; }
wait "$load_pid"
# When the sentinels named the new master: the first +switch-master in their logs (times to
# the millisecond, of this machine's clock).
switched=$(grep -h '+switch-master' "$work"/sentinel?.log | sed 's/^[0-9]*:X \([^#]*\) #.*/\1/' | head -n 1)
promoted_at=$(date -d "$switched" +%s.%N)
kill -0 "$lookup_pid" 2>/dev/null || { echo "qg-lookup died during the fail-over" >&2; exit 1; }

/usr/bin/python3 - "$work/requests" "$killed_at" "${promoted_at:-0}" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
killed, promoted = float(sys.argv[2]), float(sys.argv[3])
rows = [(float(t), float(ms), int(status), kind) for t, ms, status, kind in rows]
def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")
ok = [r for r in rows if r[2] == 200]
unavailable = [r for r in rows if r[2] == 503]
other = [r for r in rows if r[2] not in (200, 503)]
after = [r for r in rows if r[0] >= killed]
failed_after = [r for r in after if r[2] != 200]
# Answered 200 for good: the end of the first 200 asked after the last failure was asked.
last_failure = max((r[0] for r in failed_after), default=killed)
recovered = min((r[0] + r[1] / 1000 for r in after if r[2] == 200 and r[0] > last_failure),
                default=float("nan"))
first_failure = min((r[0] for r in failed_after), default=float("nan"))
print(f"requests: {len(rows)}; answered 200: {len(ok)}; 503: {len(unavailable)}; "
      f"other errors: {len(other)} ({', '.join(sorted(set(str(r[2]) for r in other))) or 'none'})")
print(f"200 latency ms: p50 {pct([r[1] for r in ok], .5):.2f}, p99 {pct([r[1] for r in ok], .99):.2f}; "
      f"503 latency ms: p50 {pct([r[1] for r in unavailable], .5):.2f}, "
      f"p99 {pct([r[1] for r in unavailable], .99):.2f}, max {max((r[1] for r in unavailable), default=float('nan')):.2f}")
print(f"after the kill: first non-200 at +{first_failure - killed:.3f} s, sentinels named the new "
      f"master at +{promoted - killed:.3f} s, answered 200 again (for good) at +{recovered - killed:.3f} s")
PY

# New announcements reach the new master; a restarted service still knows them.
key=$(printf '%032x' 999)
curl -fsS -o /dev/null -d "key=$key&port=29999&length=1000&held=500&md5=$(printf '%032x' 7)" \
  "http://127.0.0.1:$lookup_port/announce"
stored=$(redis-cli -p "$replica" exists "qgl:a:127.0.0.1|29999|$key")
echo "an announcement after the fail-over is on the new master: $([ "$stored" = 1 ] && echo yes || echo NO)"
kill -TERM "$lookup_pid"
wait "$lookup_pid" 2>/dev/null && stopped=cleanly || stopped="with status $?"
start_lookup
known=$(curl -fsS "http://127.0.0.1:$lookup_port/status" | sed 's/.*"peers_known":\([0-9]*\).*/\1/')
echo "qg-lookup ended $stopped on SIGTERM; restarted, it knows $known engines (the $threads clients and one more)"

# No Redis at all: the service answers 503 at once, an engine asking it still downloads
# from its server, and the service serves again once Redis is back (on the same port).
get=$(dirname "$lookup")/qg-get
redis-cli -p "$replica" shutdown nosave >/dev/null 2>&1 || true
wait_for 10 bash -c "! redis-cli -p $replica ping" || { echo "the new master did not stop" >&2; exit 1; }
status=$(curl -s -o /dev/null -w '%{http_code} in %{time_total} s' -d "md5=$(printf '%032x' 7)&uid=x&pc=20&mc=0&port=1" \
  "http://127.0.0.1:$lookup_port/getfipl.php")
echo "no Redis: a lookup answered $status"
if [ -x "$get" ]; then
  mkdir -p "$work/site"
  head -c 2000000 /dev/urandom >"$work/site/file.bin"
  (cd "$work/site" && exec /usr/bin/python3 -u -m http.server --bind 127.0.0.1 0 >"$work/site.out" 2>/dev/null) &
  pids+=($!)
  wait_for 10 grep -q 'port' "$work/site.out"
  site_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/site.out" | head -n 1)
  if "$get" "http://127.0.0.1:$site_port/file.bin" -o "$work/got.bin" --lookup "127.0.0.1:$lookup_port" \
    >/dev/null 2>"$work/get.err" && cmp -s "$work/got.bin" "$work/site/file.bin"; then
    echo "no Redis: qg-get asking the service downloaded the file from its server"
  else
    echo "no Redis: qg-get FAILED: $(tail -n 3 "$work/get.err")"
  fi
fi
redis "$replica"
back() { [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$lookup_port/status")" = 200 ] &&
  [ "$(curl -s -o /dev/null -w '%{http_code}' -d "key=$key&port=29999&length=1000&held=500&md5=$(printf '%032x' 7)" \
    "http://127.0.0.1:$lookup_port/announce")" = 200 ]; }
redis_back=$(now)
if wait_for 30 back; then
  echo "Redis back (empty): the service took announcements again after $(awk "BEGIN { printf \"%.2f\", $(now) - $redis_back }") s or less"
else
  echo "Redis back: the service did NOT recover"
fi
kill -0 "$lookup_pid" 2>/dev/null && echo "qg-lookup ran throughout"
