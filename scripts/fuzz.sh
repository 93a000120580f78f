#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, address and undefined
# behaviour sanitizers) and runs each for a bounded time, all at once.
#   scripts/fuzz.sh [SECONDS [TARGET...]]   default 60 s, every *_fuzz target
# Seed corpora are made from the demo's own built files and small pieces cut
# from them; the working corpora grow in build-fuzz/corpus/NAME, findings land
# in build-fuzz/findings/NAME-*. Prints each target's executions at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=build-fuzz
demo=$build/demo

cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKV_SANITIZE=fuzzer-no-link,address,undefined -DKV_FUZZ=ON \
  -DBUILD_TESTING=OFF -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build $build

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# Seeds: each whole file, then its first bytes at cuts that reach the
# loaders' boundaries (a header, a trailer, one read chunk).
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

declare -A seeds=(
  [picture_fuzz]="$demo/wubbular.kvg $demo/tandor1.kvg $demo/tandor2.kvg $demo/tandor3.kvg $demo/credits.kvg"
  [overlay_fuzz]="$demo/goldplay.ovl"
  [module_fuzz]="$demo/KVDEMO5.MOD $demo/KV5.MOD"
)
declare -A max_len=([picture_fuzz]=80000 [overlay_fuzz]=40100 [module_fuzz]=300000)

mkdir -p $build/findings $build/logs
pids=()
for t in "${targets[@]}"; do
  # shellcheck disable=SC2086
  seed $build/corpus/$t ${seeds[$t]:-}
  # -rss_limit_mb: the player decodes whole modules; -timeout: no input may stall a load.
  $build/fuzz/$t $build/corpus/$t -max_total_time="$seconds" -max_len="${max_len[$t]:-65536}" \
    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=$build/findings/$t- \
    >$build/logs/$t.log 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result="no finding"; else result="FINDING (see $build/logs/$t.log)"; status=1; fi
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' $build/logs/$t.log | grep -o '[0-9]*$' || echo "?")
  corpus=$(find $build/corpus/$t -type f | wc -l)
  printf '%-14s %6s s  %10s executions  corpus %5d  %s\n' "$t" "$seconds" "$execs" "$corpus" "$result"
  rm -f /tmp/kvfuzz-"${pids[$i]}".*  # the target's scratch input files
done
exit $status
