#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, address and undefined
# behaviour sanitizers, libopenmpt built from Debian's source package with the
# same flags) and runs each for a bounded time, all at once.
#   scripts/fuzz.sh [SECONDS [TARGET...]]   default 60 s, every *_fuzz target
#   FUZZ_WORKERS=N    processes per target (default 1), sharing its corpus
#   FUZZ_RUNS=N       each process also stops after N executions
#   KV_LIBOPENMPT_DIR where libopenmpt's source is unpacked once (default
#                     build-fuzz/libopenmpt-source)
# Seed corpora are the demo's own built files, pieces cut from them and the
# small hand-made seeds fuzz/make_seeds.py writes into build-fuzz/seeds; the
# working corpora grow in build-fuzz/corpus/NAME, findings land in build-fuzz/findings/NAME-*.
# Prints each target's executions at the end. A finding becomes a fixture in
# fuzz/regressions/NAME/, which the replay tests run under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
workers=${FUZZ_WORKERS:-1}
build=$PWD/build-fuzz
demo=$build/demo

mpt=$(scripts/libopenmpt-source.sh "${KV_LIBOPENMPT_DIR:-$build/libopenmpt-source}")
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKV_SANITIZE=fuzzer-no-link,address,undefined -DKV_FUZZ=ON -DKV_LIBOPENMPT_SOURCE="$mpt" \
  -DBUILD_TESTING=OFF -DKV_BUILD_BENCH=OFF >/dev/null
nice cmake --build $build
python3 fuzz/make_seeds.py "$build/seeds"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# Seeds: each whole file, then its first bytes at cuts that reach the
# loaders' boundaries (a header, a trailer, one read chunk). Keep the cuts in
# step with fuzz/replay_main.cpp.
seed() {  # corpus dir, files...
  local dir=$1
  shift
  mkdir -p "$dir"
  for f in "$@"; do
    [ -f "$f" ] || continue
    local base
    base=$(basename "$f")
    cp "$f" "$dir/$base"
    for cut in 1 13 14 64 128 700 769 1000 5001; do
      head -c "$cut" "$f" >"$dir/$base.$cut"
    done
  done
}

# The built files by the kind the build's manifest gives each.
declare -A target_of=([picture]=picture_fuzz [overlay]=overlay_fuzz [tune]=module_fuzz)
declare -A seeds=()
while read -r kind name; do
  seeds[${target_of[$kind]}]+="$demo/$name "
done <"$demo/kvdemo-files.txt"
declare -A max_len=([picture_fuzz]=80000 [overlay_fuzz]=40100 [module_fuzz]=300000)

# ASan maps every heap block over 128 KB afresh and zeroes the shadow of a
# large one by mapping that afresh too, so each module the library builds (a
# sound file object of 1.3 MB) faulted its shadow pages in again. Clearing
# the shadow in place checks the same and took a tenth off a module_fuzz
# execution, a fifth off an overlay_fuzz one (which decodes the tiny module).
export ASAN_OPTIONS=clear_shadow_mmap_threshold=1073741824${ASAN_OPTIONS:+:$ASAN_OPTIONS}

mkdir -p "$build/findings"
pids=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  # shellcheck disable=SC2086
  seed $corpus ${seeds[$t]:-}
  for extra in "$build/seeds/$t" fuzz/regressions/$t; do
    [ -d "$extra" ] && cp "$extra"/* "$corpus"/ 2>/dev/null || true
  done
  # Each target logs in a folder of its own: with several workers every job
  # writes fuzz-N.log where it runs.
  logs=$build/logs/$t
  rm -rf "$logs" && mkdir -p "$logs"
  options=()
  ((workers > 1)) && options=(-jobs="$workers" -workers="$workers")
  [ -n "${FUZZ_RUNS:-}" ] && options+=(-runs="$FUZZ_RUNS")
  # -rss_limit_mb: the player decodes whole modules; -timeout: no input may stall a load.
  (cd "$logs" && nice "$build/fuzz/$t" "$corpus" -max_total_time="$seconds" -max_len="${max_len[$t]:-65536}" \
    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    "${options[@]}" >run.log 2>&1) &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  result="no finding"
  if ! wait "${pids[$i]}" || compgen -G "$build/findings/$t-*" >/dev/null; then
    result="FINDING (see $build/logs/$t/ and $build/findings/)"
    status=1
  fi
  # With several workers the main log repeats every job's own: count those.
  counted=("$build/logs/$t"/fuzz-*.log)
  [ -e "${counted[0]}" ] || counted=("$build/logs/$t/run.log")
  execs=$(cat "${counted[@]}" | grep -o 'stat::number_of_executed_units: [0-9]*' |
    awk '{n += $2} END {print n + 0}')
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  printf '%-14s %6s s x %d  %10s executions  corpus %5d  %s\n' "$t" "$seconds" "$workers" "$execs" "$corpus" "$result"
done
exit $status
