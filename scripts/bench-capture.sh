#!/usr/bin/env bash
# Measures the headless runner against its targets: how much faster than real
# time it plays the whole show with each kind of output, and the film's peak
# memory. One run each, as the README's figures are; the machine's load is
# printed with them, as a busy machine slows every figure.
#   scripts/bench-capture.sh [--quick]   (--quick: the 2880x2160 film over 20 s of show only)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f build/build.ninja ]; then cmake --build build; else ./kv build; fi
runner=$PWD/build/demo/kvdemo-capture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keys=(--seed 1 --keys 2500:F1)
big_until=()
[ "${1:-}" = "--quick" ] && big_until=(--until 20000)

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The show's virtual length, from a timeline of its own.
"$runner" "${keys[@]}" --timeline "$work/timeline.txt"
show_ms=$(tail -1 "$work/timeline.txt" | cut -d' ' -f1)
echo "show: $show_ms ms"

# One run: wall time and peak memory from GNU time, then the ratio to real time.
measure() {
  local label=$1 target=$2 until_ms=$show_ms
  shift 2
  for arg in "$@"; do [ "$arg" = --until ] && until_ms=${big_until[1]}; done
  (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/time.txt" "$runner" "${keys[@]}" "$@" 2>/dev/null) || true
  read -r wall_s peak_kb < <(tail -1 "$work/time.txt")  # after "Command exited with ..." when stopped
  python3 - "$label" "$target" "$until_ms" "$wall_s" "$peak_kb" <<'PY'
import sys
label, target, show_ms, wall_s, peak_kb = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
print(f"{label:<34} {show_ms / 1000:6.1f} s of show in {wall_s:6.2f} s: {show_ms / 1000 / wall_s:6.1f}x real time,"
      f" peak {peak_kb / 1024:6.0f} MB   (target {target})")
PY
}

measure "frames CSV" ">= 200x" --frames frames.csv
measure "frames CSV + WAV" ">= 150x" --frames frames.csv --wav show.wav
measure "film 1440x1080" ">= 4.5x, <= 250 MB" --video show.mp4
measure "film 1440x1080 --vfr" ">= 6x" --vfr --video show-vfr.mp4
measure "film 2880x2160" "<= 600 MB" --video-size 2880x2160 "${big_until[@]}" --video big.mp4
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
