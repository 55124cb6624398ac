# Sourced by the kill benchmarks: the launcher run in a folder "client" of the current
# directory, in a session and process group of its own (the hand-over's copy joins it),
# under a `setsid --wait` that stays in ours: a kill then ends a grandchild, and the shell
# reports no killed job. TMPDIR is the current directory.
#   start_launcher LOG ARGS...   starts ./quillgate.exe ARGS... in client/, output to LOG
#   group_alive                  true while the launcher's process group lives
#   finish_launcher SECONDS      waits for it (killed after SECONDS); sets launcher_rc
launcher_pgid=""
start_launcher() {
  local log=$1
  shift
  rm -f launcher.pgid
  setsid --fork --wait bash -c 'echo $$ > launcher.pgid; tmp=$1; shift; cd client && TMPDIR="$tmp" exec ./quillgate.exe "$@"' \
    _ "$PWD" "$@" > "$log" 2>&1 &
  launcher_waiter=$!
  until [ -s launcher.pgid ]; do sleep 0.005; done
  launcher_pgid=$(cat launcher.pgid)
}
group_alive() { kill -0 -- "-$launcher_pgid" 2>/dev/null; }
finish_launcher() {
  local deadline=$(( $(date +%s) + $1 ))
  while group_alive && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.05; done
  group_alive && kill -KILL -- "-$launcher_pgid" 2>/dev/null
  launcher_rc=0
  wait "$launcher_waiter" || launcher_rc=$?
  while group_alive; do sleep 0.05; done
  launcher_pgid=""
}
# Runs the launcher once to its end (ARGS as start_launcher's, output to measure.log) and
# sets duration (seconds) and rerun_limit (how long a re-run after a kill may take).
measure_launcher() {
  local t0 t1
  t0=$(date +%s.%N); start_launcher measure.log "$@"; finish_launcher 600; t1=$(date +%s.%N)
  duration=$(echo "$t1 - $t0" | bc)
  rerun_limit=$(echo "$duration * 20 + 60" | bc | cut -d. -f1)
}
# Prints COUNT instants drawn uniformly from (0, DURATION) with SEED, one a line.
kill_instants() {  # seed count duration
  /usr/bin/python3 -c '
import random, sys
rng = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])): print(f"{rng.uniform(0, float(sys.argv[3])):.3f}")
' "$1" "$2" "$3"
}
