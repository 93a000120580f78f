#!/usr/bin/env bash
# Measures the headless runner against its targets: how much faster than real
# time it plays the whole show with each kind of output, and the film's peak
# memory. Each case runs RUNS times (default 3) in turn with the others and
# gives the median and the range; the load and the processors usable are
# printed with every run, as a busy machine slows every figure. A run that
# fails stops the script with its output. To compare two builds side by side
# use scripts/bench-film.py compare.
#   scripts/bench-capture.sh [--quick] [RUNS]   (--quick: the 2880x2160 film over 20 s of show only)
set -euo pipefail
cd "$(dirname "$0")/.."

big_until=()
if [ "${1:-}" = "--quick" ]; then
  big_until=(--until 20000)
  shift
fi
runs=${1:-3}
if [ -f build/build.ninja ]; then cmake --build build; else ./kv build; fi
runner=$PWD/build/demo/kvdemo-capture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keys=(--seed 1 --keys 2500:F1)

machine() { echo "$(nproc) processors usable, load $(cut -d' ' -f1-3 /proc/loadavg)"; }
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs); $(machine)"
# The show's virtual length, from a timeline of its own.
"$runner" "${keys[@]}" --timeline "$work/timeline.txt"
show_ms=$(tail -1 "$work/timeline.txt" | cut -d' ' -f1)
echo "show: $show_ms ms"

labels=() targets=() commands=()
add() { labels+=("$1"); targets+=("$2"); shift 2; commands+=("$*"); }
add "frames CSV" ">= 250x" --frames frames.csv
add "frames CSV + WAV" ">= 150x" --frames frames.csv --wav show.wav
add "film 1440x1080" ">= 4.5x, <= 250 MB" --video show.mp4
add "film 1440x1080 --vfr" ">= 6x" --vfr --video show-vfr.mp4
add "film 2880x2160" "<= 600 MB" --video-size 2880x2160 "${big_until[@]}" --video big.mp4

# One run: wall time and peak memory from GNU time, appended to the case's results.
measure() {
  local index=$1
  read -r -a args <<<"${commands[$index]}"
  local status=0
  (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/time.txt" "$runner" "${keys[@]}" "${args[@]}" \
    2>"$work/stderr.txt") || status=$?
  # The runner ends with 124 when it stops at --until; any other failure is the script's.
  if [ "$status" -ne 0 ] && ! { [ "$status" -eq 124 ] && [[ " ${args[*]} " == *" --until "* ]]; }; then
    echo "bench-capture: ${labels[$index]} failed with status $status:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  tail -1 "$work/time.txt" >>"$work/case-$index.txt"
  echo "  run of ${labels[$index]}: $(tail -1 "$work/time.txt") (s, KB)   ($(machine))"
}

for ((run = 1; run <= runs; ++run)); do
  for index in "${!labels[@]}"; do measure "$index"; done
done

for index in "${!labels[@]}"; do
  until_ms=$show_ms
  [[ " ${commands[$index]} " == *" --until "* ]] && until_ms=${big_until[1]}
  python3 - "${labels[$index]}" "${targets[$index]}" "$until_ms" "$work/case-$index.txt" <<'PY'
import statistics, sys
label, target, show_ms, path = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
runs = [line.split() for line in open(path)]
walls, peaks = [float(r[0]) for r in runs], [int(r[1]) / 1024 for r in runs]
wall = statistics.median(walls)
print(f"{label:<22} {show_ms / 1000:5.1f} s of show: median {wall:6.2f} s ({min(walls):.2f}-{max(walls):.2f}),"
      f" {show_ms / 1000 / wall:5.1f}x real time, peak {statistics.median(peaks):4.0f} MB"
      f" ({min(peaks):.0f}-{max(peaks):.0f}), n {len(runs)}   (target {target})")
PY
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
