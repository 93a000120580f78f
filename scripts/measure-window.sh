#!/usr/bin/env bash
# What presenting costs: kvdemo's CPU time per thread during the plasma
# (virtual 46 s to 54 s of a show started with F1 at 2.5 s), and the time from
# the program's start to its first frame on screen. Runs under Xvfb with
# SDL's file-writing sound driver (its callback takes the queued sound as a
# sound card asks).
# Under Xvfb the GL renderer is Mesa's software one: its threads (llvmpipe-*)
# are the display driver's share and are listed apart, and with perf at hand
# the window's thread is split into the driver's time and kvdemo's own
# (scripts/bench-view.py --split). The first frame is timed over five more
# short starts.
# Usage: scripts/measure-window.sh [--view sharp|crt] [BUILD_DIR]   (builds if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
view=sharp
if [ "${1:-}" = "--view" ]; then
  view=$2
  shift 2
fi
build=${1:-build}
[ -x "$build/demo/kvdemo" ] || ./kv build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
kvdemo=$1 work=$2 view=$3 split=$4
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null KVDEMO_TEST_LOG=1 \
  "$kvdemo" --view "$view" --keys 2500:F1 2>"$work/err" >/dev/null &
pid=$!
ticks=$(getconf CLK_TCK)
# CPU ticks (user + system) of each thread, as "tid name ticks".
sample() {
  for t in /proc/"$pid"/task/*; do
    # The name may hold spaces: the fields after the closing parenthesis.
    read -r line <"$t/stat" || continue
    rest=${line##*) }
    read -r -a f <<<"$rest"
    echo "${t##*/} $(cat "$t/comm" | tr ' ' '_') $((f[11] + f[12]))"
  done | sort
}
sleep 46
# Where the window's thread spends it (perf, when there is one): the GL
# driver's code runs partly on the thread that calls it. Its start and its
# writing out stay outside the two looks.
perf=""
if command -v perf >/dev/null; then
  perf record -q --call-graph dwarf,16384 -o "$work/perf.data" -t "$pid" -- sleep 8 >/dev/null 2>&1 &
  perf=$!
fi
sample >"$work/before"
t0=$(date +%s.%N)
sleep 8
sample >"$work/after"
t1=$(date +%s.%N)
[ -z "$perf" ] || wait "$perf" || true
kill "$pid"
wait "$pid" || true
join "$work/before" "$work/after" | awk -v pid="$pid" -v ticks="$ticks" -v secs="$(echo "$t1 - $t0" | bc)" '
  { used = ($5 - $3) / ticks; name = $2
    if (name ~ /^llvmpipe/) { driver += used; next }
    if (used == 0) { idle++; next }
    printf "  %-16s %6.2f%% of one core\n", name, 100 * used / secs
    if ($1 == pid) printf "%.4f\n", 100 * used / secs >"/dev/stderr" }
  END { printf "  %-16s %6.2f%% of one core (display driver, all its threads)\n", "llvmpipe-*", 100 * driver / secs
        printf "  and %d threads that used nothing\n", idle }' 2>"$work/window-share"
[ -s "$work/perf.data" ] && python3 "$split" --split "$work/perf.data" "$(cat "$work/window-share")"
grep 'first frame on screen' "$work/err" | sed 's/^kvdemo: /  /'
for _ in 1 2 3 4 5; do
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null KVDEMO_TEST_LOG=1 KVDEMO_TEST_CLOSE_MS=600 \
    "$kvdemo" --view "$view" 2>&1 >/dev/null | grep 'first frame on screen' | sed 's/^kvdemo: /  /'
done
INSIDE
echo "kvdemo --view $view during the plasma, per thread:"
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/inside.sh" "$build/demo/kvdemo" "$work" "$view" \
  "$PWD/scripts/bench-view.py"
