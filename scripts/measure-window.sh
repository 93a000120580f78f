#!/usr/bin/env bash
# What presenting costs: kvdemo's CPU time per thread during the plasma
# (virtual 46 s to 54 s of a show started with F1 at 2.5 s), and the time from
# the program's start to its first frame on screen. Runs under Xvfb with
# SDL's file-writing sound driver (the callback renders as a sound card asks).
# Under Xvfb the GL renderer is Mesa's software one: its threads (llvmpipe-*)
# are the display driver's share and are listed apart.
# Usage: scripts/measure-window.sh [BUILD_DIR]   (builds if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/demo/kvdemo" ] || ./kv build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
kvdemo=$1 work=$2
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null KVDEMO_TEST_LOG=1 \
  "$kvdemo" --keys 2500:F1 2>"$work/err" >/dev/null &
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
sample >"$work/before"
t0=$(date +%s.%N)
# Where the window's thread spends it, by library (perf, when there is one):
# the GL driver's code runs partly on the thread that calls it.
if command -v perf >/dev/null; then
  perf record -q -o "$work/perf.data" -t "$pid" -- sleep 8 >/dev/null 2>&1 || sleep 8
else
  sleep 8
fi
sample >"$work/after"
t1=$(date +%s.%N)
kill "$pid"
wait "$pid" || true
join "$work/before" "$work/after" | awk -v ticks="$ticks" -v secs="$(echo "$t1 - $t0" | bc)" '
  { used = ($5 - $3) / ticks; name = $2
    if (name ~ /^llvmpipe/) { driver += used; next }
    if (used == 0) { idle++; next }
    printf "  %-16s %6.2f%% of one core\n", name, 100 * used / secs }
  END { printf "  %-16s %6.2f%% of one core (display driver, all its threads)\n", "llvmpipe-*", 100 * driver / secs
        printf "  and %d threads that used nothing\n", idle }'
grep 'first frame on screen' "$work/err" | sed 's/^kvdemo: /  /'
if [ -s "$work/perf.data" ]; then
  echo "  the window's thread by library (share of its own time):"
  perf report -i "$work/perf.data" --stdio --sort dso 2>/dev/null | grep -v '^#' | grep . | head -8 | sed 's/^ */    /'
fi
INSIDE
echo "kvdemo during the plasma, per thread:"
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/inside.sh" "$build/demo/kvdemo" "$work"
