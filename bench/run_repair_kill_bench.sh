#!/usr/bin/env bash
# Kills a real repair at random instants and checks that every pack passes `axp check`
# right after each kill, and that running the repair again restores the client exactly.
# Not a timed test and not in CI: a figure.
#
# The launcher (release build, -direct --headless --repair, with nothing to update)
# repairs a client of about TOTAL_MIB in three packs (stored, LZO, LZMA) and loose files
# against its repair site, served by nginx on 127.0.0.1, everything on tmpfs. The damage:
# a third of the entries of two packs taken out (with their catalogue lines, so that the
# packs still pass their check), the third pack deleted, two loose files deleted. A first
# run measures the duration D of a whole repair; then, KILLS times, a freshly damaged
# client is repaired and the launcher's process group is sent SIGKILL at an instant drawn
# uniformly from (0, D) (SEED is printed; the same SEED draws the same instants). Right
# after the kill every pack present must pass `axp check`; then the repair runs again to
# its end and the client must be the published one: exit 0, every pack passing
# `axp check` with the published catalogue and contents, the loose files exact, and no
# file beside them that the repair left behind.
#   bash bench/run_repair_kill_bench.sh                     100 kills, about 64 MiB
#   KILLS=10 TOTAL_MIB=8 bash bench/run_repair_kill_bench.sh   a quick check of the script
#   SEED=1234 ... (default: random)  KEEP=DIR keeps the logs of failed kills in DIR
#   BUILD=debug ... runs the debug build's programs (a check of the script, no figure)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx_site.sh
source bench/release_build.sh
source bench/launcher_process.sh

kills=${KILLS:-100}
total_mib=${TOTAL_MIB:-64}
seed=${SEED:-$RANDOM$RANDOM}
keep=${KEEP:-$PWD/build/repair-kill-bench}
build=${BUILD:-release}

if [ "$build" = release ]; then
  build_release quillgate qgpatch axp_tool >/dev/null
else
  cmake --build --preset "$build" --target quillgate qgpatch axp_tool >/dev/null
fi
bin=$PWD/build/$build
axp=$bin/tools/axp
qgpatch=$bin/tools/qgpatch

work=$(mktemp -d /dev/shm/qg-repair-kill-bench.XXXXXX)
cleanup() {
  [ -n "$launcher_pgid" ] && kill -KILL -- "-$launcher_pgid" 2>/dev/null || true
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$keep" && mkdir -p "$keep"
cd "$work"

# The published client: entries of 64 KiB to 512 KiB, half random bytes and half text.
/usr/bin/python3 - "$total_mib" <<'PY'
import os, random, sys
total = int(sys.argv[1]) << 20
rng = random.Random(11)
text = b"".join(b"entry %d of the bench client, line %d\r\n" % (i, i * 7) for i in range(20000))
def make(folder, share):
    left, n = int(total * share), 0
    while left > 0:
        size = min(left, rng.randint(64 << 10, 512 << 10))
        half = size // 2
        start = rng.randrange(0, len(text) - half)
        path = os.path.join(folder, "d%d" % (n % 4), "f%d.dat" % n)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(half) + text[start:start + size - half])
        left -= size
        n += 1
for name, share in (("published/loose", 0.10), ("src/stored", 0.40), ("src/lzo", 0.35),
                    ("src/lzma", 0.15)):
    make(name, share)
PY
mkdir -p published/resource
for codec_type in stored:0 lzo:2 lzma:3; do
  "$axp" add "published/resource/${codec_type%:*}.pak" "src/${codec_type%:*}" --root src \
    --type "${codec_type#*:}" >/dev/null
done
rm -rf src
printf 'CN.1.0.0|bench\r\n' > published/.ver
"$qgpatch" repair-site published -o site/repair >/dev/null
packs=(resource/stored.pak resource/lzo.pak resource/lzma.pak)
(cd published && find . -type f ! -name '*.pak' | sort) > expect.files
(cd published && find . -type f | sort) > expect.all
for p in "${packs[@]}"; do
  "$axp" ls "published/$p" | sort > "expect.${p//\//_}.ls"
  "$axp" extract "published/$p" "expect.${p//\//_}.x" >/dev/null
done

mkdir -p nginx && start_nginx "$work/site" "$work/nginx"
url=http://127.0.0.1:$nginx_port
# Nothing to update: the launcher goes straight to the repair.
printf '[latest]\r\nlatest=CN.1.0.0\r\nquillgate=CN.9.0\r\nnewquillgate=%s/none.zip\r\n' "$url" \
  > site/patchinfo.txt
printf 'SERVER_BEGIN\r\n1|bench|127.0.0.1:9000\r\n' > site/server.lst

damaged_client() {
  rm -rf client && cp -r published client
  cp "$bin/app/quillgate" client/quillgate.exe
  printf '[quillgate]\r\nverinfo=%s/patchinfo.txt\r\nserverlist=%s/server.lst\r\nrepair=%s/repair/\r\n' \
    "$url" "$url" "$url" > client/quillgate.cfg
  for p in resource/stored.pak resource/lzo.pak; do
    mapfile -t names < <("$axp" ls "client/$p" | cut -f1 | awk 'NR % 3 == 0')
    "$axp" rm "client/$p" "${names[@]}" >/dev/null
  done
  rm client/resource/lzma.pak
  find client/loose -type f | sort | head -2 | xargs rm
}

# Prints the first pack present in client $1 that fails `axp check`; false when none does.
failing_pack() {
  local p
  for p in "${packs[@]}"; do
    if [ -e "$1/$p" ] && ! "$axp" check "$1/$p" >/dev/null 2>&1; then echo "$p"; return 0; fi
  done
  return 1
}

# True when the client is the published one; prints the first difference.
is_published() {
  local f p x
  while read -r f; do
    case $f in ./quillgate.exe | ./quillgate.cfg) continue ;; esac
    cmp -s "client/$f" "published/$f" || { echo "$f differs"; return 1; }
  done < expect.files
  for p in "${packs[@]}"; do
    "$axp" check "client/$p" >/dev/null 2>&1 || { echo "$p fails axp check"; return 1; }
    cmp -s <("$axp" ls "client/$p" | sort) "expect.${p//\//_}.ls" || { echo "$p catalogue differs"; return 1; }
    x=$work/extracted && rm -rf "$x"
    "$axp" extract "client/$p" "$x" >/dev/null 2>&1 && diff -rq "$x" "expect.${p//\//_}.x" >/dev/null ||
      { echo "$p contents differ"; return 1; }
  done
  f=$(cd client && find . -type f ! -path './download/*' ! -name quillgate.exe ! -name quillgate.cfg \
        ! -name quillgate.lock ! -name '*.log' | sort | comm -23 - ../expect.all | head -1)
  [ -z "$f" ] || { echo "$f left behind"; return 1; }
}

damaged_client
if ! why=$(failing_pack client); then :; else echo "the damaged client already fails: $why" >&2; exit 1; fi
if is_published >/dev/null; then echo "the damage is not seen by the exactness check" >&2; exit 1; fi
measure_launcher -direct --headless --repair
if [ "$launcher_rc" -ne 0 ] || ! why=$(is_published); then
  echo "an uninterrupted repair does not restore the client: ${why:-exit $launcher_rc}" >&2
  tail -5 measure.log >&2
  exit 1
fi
echo "an uninterrupted repair takes $duration s; $kills kills, seed $seed"

mapfile -t instants < <(kill_instants "$seed" "$kills" "$duration")

converged=0 failed_check=0 finished_first=0 rerun_failed=0 not_exact=0
for i in "${!instants[@]}"; do
  at=${instants[$i]}
  damaged_client
  start_launcher killed.log -direct --headless --repair
  sleep "$at"
  if group_alive; then kill -KILL -- "-$launcher_pgid" 2>/dev/null || true; else finished_first=$((finished_first + 1)); fi
  finish_launcher 60
  outcome=converged detail=""
  if bad=$(failing_pack client); then
    failed_check=$((failed_check + 1)); detail="$bad fails axp check after the kill"
  fi
  start_launcher rerun.log -direct --headless --repair
  finish_launcher "$rerun_limit"
  if [ "$launcher_rc" -ne 0 ]; then
    rerun_failed=$((rerun_failed + 1)); outcome="re-run failed (exit $launcher_rc)"
  elif ! why=$(is_published); then
    not_exact=$((not_exact + 1)); outcome="re-run ended but $why"
  else
    converged=$((converged + 1))
  fi
  doing=$(tr '\r' '\n' < killed.log | grep -av '^setsid:' | grep -a . | tail -1 | cut -c1-60 || true)
  printf 'kill %3d at %6s s [%s]: %s%s\n' $((i + 1)) "$at" "$doing" "$outcome" "${detail:+; $detail}"
  if [ "$outcome" != converged ] || [ -n "$detail" ]; then
    mkdir -p "$keep/kill$((i + 1))" && cp killed.log rerun.log "$keep/kill$((i + 1))/"
  fi
done

echo
echo "repair kill figure: $kills kills at instants uniform in (0, $duration s), seed $seed, $total_mib MiB client"
printf '  %-52s %s\n' \
  "converged to the published client, every file exact" "$converged / $kills" \
  "a pack failing axp check right after a kill" "$failed_check" \
  "re-run failed" "$rerun_failed" \
  "re-run succeeded but the client is not exact" "$not_exact" \
  "run had already finished at the kill instant" "$finished_first"
[ "$converged" -eq "$kills" ] && [ "$failed_check" -eq 0 ]
