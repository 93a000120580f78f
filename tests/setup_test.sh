#!/usr/bin/env bash
# The set-up's own promises: a demo-only configure (BUILD_TESTING off) never
# asks for GoogleTest or benchmark, and a build folder that another generator
# made is configured afresh for Ninja rather than refused.
# Usage: setup_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cmake -S "$src" -B "$work/build" -G "Unix Makefiles" -DBUILD_TESTING=OFF >"$work/first.log" 2>&1 ||
  fail "the first configure: $(tail -5 "$work/first.log")"
# GoogleTest and benchmark are made unfindable: a find_package of either would fail.
"$src/kv" configure "$work/build" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/second.log" 2>&1 ||
  fail "configuring again with Ninja, without the test libraries: $(tail -5 "$work/second.log")"
grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$work/build/CMakeCache.txt" || fail "the folder is not a Ninja build now"
grep -q 'configuring it afresh for Ninja' "$work/second.log" || fail "the generator change went unsaid"
for target in kvdemo kvdemo-capture; do
  grep -q "build $target:" "$work/build/build.ninja" || fail "no $target target in the demo-only build"
done
if grep -qE 'build (kvtests|kvbench):' "$work/build/build.ninja"; then fail "a demo-only build has test targets"; fi
echo "setup test: ok"
