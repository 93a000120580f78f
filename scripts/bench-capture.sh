#!/usr/bin/env bash
# Measures how much faster than real time the headless runner plays the whole
# show: frames CSV and WAV only, then with the film at the default size.
#   scripts/bench-capture.sh [extra kvdemo-capture options]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f build/build.ninja ]; then cmake --build build; else ./kv build; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the show's virtual length, the wall time and their ratio for one run.
measure() {
  local label=$1; shift
  local start end
  start=$(date +%s.%N)
  (cd build/demo && ./kvdemo-capture --seed 1 --keys 2500:F1 --timeline "$work/timeline.txt" "$@")
  end=$(date +%s.%N)
  python3 - "$label" "$start" "$end" "$work/timeline.txt" <<'PY'
import sys
label, start, end, timeline = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
show_s = float(open(timeline).read().split("\n")[-2].split()[0]) / 1000
wall_s = end - start
print(f"{label:<28} {show_s:6.1f} s of show in {wall_s:6.2f} s: {show_s / wall_s:6.1f}x real time")
PY
}

measure "frames CSV + WAV" --frames "$work/frames.csv" --wav "$work/show.wav" "$@"
measure "film 1440x1080 (+CSV, WAV)" --frames "$work/frames.csv" --wav "$work/show.wav" --video "$work/show.mp4" "$@"
measure "film 720x540" --video-size 720x540 --video "$work/small.mp4" "$@"
