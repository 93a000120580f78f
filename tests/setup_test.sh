#!/usr/bin/env bash
# The set-up's own promises: a demo-only configure (BUILD_TESTING off) never
# asks for GoogleTest or benchmark, and a build folder that another generator
# made is configured afresh for Ninja rather than refused; ./kv demo builds
# only the demo, and ./kv --help lists the commands.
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
# ./kv demo's target in a folder configured with everything: the demo's
# programs and files only (every command that builds it).
cmake -S "$src" -B "$work/full" -G Ninja -DBUILD_TESTING=ON -DKV_BUILD_WEB=ON -DKV_DEBIAN_FLAGS=ON >"$work/full.log" 2>&1 ||
  fail "configuring with the tests and the page: $(tail -5 "$work/full.log")"
ninja -C "$work/full" -t commands kv-demo >"$work/demo-plan.txt" || fail "no kv-demo target"
for wanted in "-o demo/kvdemo " "-o demo/kvdemo-capture " "kvpictures-gen " "kvtunes_compose " "kv-ovlgen "; do
  grep -qF -e "$wanted" "$work/demo-plan.txt" || fail "kv-demo does not build: $wanted"
done
# (The icons are the demo's: the window shows one of them.)
if grep -E 'kvtests|kvbench|web-build|libopenmpt-source|fuzz' "$work/demo-plan.txt"; then
  fail "kv-demo builds more than the demo"
fi
# The package's hardening flags reach the programs' compile and link lines.
ninja -C "$work/full" -t commands kvdemo >"$work/kvdemo-commands.txt"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wl,-z,relro -Wl,-z,now; do
  grep -qF -e "$flag" "$work/kvdemo-commands.txt" || fail "KV_DEBIAN_FLAGS: kvdemo is built without $flag"
done
# ./kv's commands: --help lists them with status 0, an unknown one is refused.
"$src/kv" --help >"$work/help.txt" || fail "./kv --help: status $?"
for command in demo test build web package configure; do
  grep -q "^  $command" "$work/help.txt" || fail "./kv --help does not list $command"
done
status=0
"$src/kv" no-such-command >/dev/null 2>"$work/unknown.err" || status=$?
[ "$status" -eq 2 ] && grep -q '^usage: ' "$work/unknown.err" || fail "./kv no-such-command: status $status"
echo "setup test: ok"
