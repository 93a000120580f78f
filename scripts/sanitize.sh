#!/usr/bin/env bash
# Builds the demo with sanitizers and runs it; any sanitizer report fails.
#   scripts/sanitize.sh address   build-asan (AddressSanitizer + UndefinedBehaviorSanitizer):
#                                 the test suite but the window's fault cases, beside
#                                 it the window's whole show on SDL's dummy drivers,
#                                 then full headless shows
#   scripts/sanitize.sh thread    build-tsan (ThreadSanitizer): the threaded window
#                                 frontend through the full show and its fault cases
#                                 on SDL's dummy drivers, then full headless shows
#                                 (the frames CSV's workers) and a clip from --from
# Each build holds only the targets its run needs. Reports are written into a
# fresh directory (log_path) as well as stopping the program (halt_on_error),
# so that a report inside a child process whose output a test swallows still
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
# The reports folder is private (mktemp -d makes it 0700): no other user may
# list it or put a file there for this script to print. Run as root, some cases
# run as the unprivileged user nobody, so the reports go one folder deeper,
# into one that nobody owns, under a parent that others can only pass through.
reports=$(mktemp -d /tmp/kv-sanitize.XXXXXX)
report_dir=$reports
if [ "$(id -u)" -eq 0 ]; then
  report_dir=$reports/reports
  mkdir -m 700 "$report_dir"
  chown 65534:65534 "$report_dir"
  chmod 711 "$reports"
fi
work=$(mktemp -d /tmp/kv-sanitize-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The exit code of a sanitizer stop, apart from every status the demo and its
# runners use (0, 1, 2, 5, 100, 203, 124, 125).
readonly kSanitizerExit=86
common="halt_on_error=1:exitcode=$kSanitizerExit:log_path=$report_dir/report"

configure() {  # build dir, sanitizers, extra cmake arguments...
  local dir=$1 sanitize=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE="$sanitize" \
    -DKV_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir"
}

fail_on_reports() {
  local found=0
  for f in "$report_dir"/report*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    found=1
    echo "---- sanitizer report $f"
    # Only a plain file is printed, and only so much of it: never what a link points at.
    if [ -f "$f" ] && [ ! -L "$f" ]; then head -c 1000000 -- "$f"; else echo "(not a plain file; not printed)"; fi
  done
  if ((found)); then
    echo "sanitize $mode: FAILED, reports in $reports" >&2
    exit 1
  fi
  rm -rf "$reports"
}

show() {  # demo dir, keys: one headless show with every output on; must exit 0
  local dir=$1 keys=$2 status=0
  (cd "$dir" && ./kvdemo-capture --seed 1 --keys "$keys" --timeline "$work/timeline.txt" \
    --frames "$work/frames.csv" --wav "$work/sound.wav" --png-at "20000:$work/frame.png" \
    --text-at "1000:$work/menu.txt") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "sanitize $mode: the headless show with keys $keys ended with status $status" >&2
    fail_on_reports
    exit 1
  fi
}

run_address() {
  export ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="$common:print_stacktrace=1"
  configure build-asan address,undefined
  local status=0 window_status=0
  # The window frontend's own code under the leak checker: its whole show on
  # SDL's dummy drivers, beside the suite (the thread stage runs its fault
  # cases; the suite's window tests need X's libraries, whose leaks are not ours).
  (cd build-asan/demo && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy KVDEMO_TEST_KEYS=2500:F1 \
    timeout 900 ./kvdemo >/dev/null 2>"$work/window.err") &
  local window=$!
  # A line per test as it ends (not also as it starts); nproc counts the processors of the affinity.
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" | grep --line-buffered -vE '^ +Start +[0-9]+: ' ||
    status=$?
  wait "$window" || window_status=$?
  if [ "$window_status" -ne 0 ]; then
    echo "sanitize address: the window's whole show ended with status $window_status: $(head -c 2000 "$work/window.err")" >&2
    status=1
  fi
  show build-asan/demo 2500:F1
  show build-asan/demo "2500:Down,2600:Down,2700:Down,2800:Down,2900:Space,3000:F1"  # the other tune
  fail_on_reports
  [ "$status" -eq 0 ] || { echo "sanitize address: test suite failed" >&2; exit 1; }
}

run_thread() {
  export TSAN_OPTIONS="$common:second_deadlock_stack=1"
  configure build-tsan thread -DBUILD_TESTING=OFF
  # The window closed at every stage, the whole show with sound, no sound
  # device, no display: every thread hand-off the window frontend has.
  local status=0
  /usr/bin/python3 tests/window_faults_test.py build-tsan/demo || status=$?
  show build-tsan/demo 2500:F1
  # A clip: the CSV's workers see the pictures before --from but write no line for them.
  (cd build-tsan/demo && ./kvdemo-capture --seed 1 --start --from 30000 --until 32000 --frames "$work/clip.csv") ||
    [ $? -eq 124 ] || { echo "sanitize thread: the clip failed" >&2; fail_on_reports; exit 1; }
  fail_on_reports
  [ "$status" -eq 0 ] || { echo "sanitize thread: the window fault cases failed" >&2; exit 1; }
}

case "$mode" in
  address) run_address ;;
  thread) run_thread ;;
  *) echo "usage: scripts/sanitize.sh address | thread" >&2; exit 2 ;;
esac
echo "sanitize $mode: no reports"
