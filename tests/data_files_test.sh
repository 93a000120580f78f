#!/usr/bin/env bash
# The build's one list of data files (DEMO_DIR/kvdemo-files.txt), as the
# programs and the site use it.
#   data_files_test.sh DEMO_DIR WORK_DIR SOURCE_DIR
# - Every listed file is in DEMO_DIR.
# - Programs in a folder that holds some listed files but not the overlay take
#   that folder as the data folder: the demo's own error stop 002, not a
#   "data folder" line about the installed one.
# - The site takes the listed files only, never a stray file beside them, and
#   drops a file an earlier site published that the list no longer names.
set -euo pipefail
demo=$(cd "$1" && pwd) work=$2 source=$(cd "$3" && pwd)
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd -P)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
unset KVDEMO_TEST_KEYS KVDEMO_TEST_CLOSE_MS KVDEMO_TEST_LOG

manifest=$demo/kvdemo-files.txt
names=$(awk '{print $2}' "$manifest")
[ -n "$names" ] || fail "the manifest lists no files"
overlay=$(awk '$1 == "overlay" {print $2}' "$manifest")
[ -n "$overlay" ] || fail "the manifest lists no overlay"
for f in $names; do
  [ -f "$demo/$f" ] || fail "$f is listed but not in $demo"
done

# The programs beside the data files, the overlay taken away.
mkdir "$work/short" "$work/elsewhere"
cp "$demo/kvdemo" "$demo/kvdemo-capture" "$work/short/"
for f in $names; do cp "$demo/$f" "$work/short/"; done
rm "$work/short/$overlay"
cd "$work/elsewhere"
for program in kvdemo-capture kvdemo; do
  status=0
  timeout 120 "$work/short/$program" --keys 2500:F1 >"$work/$program.out" 2>"$work/$program.err" || status=$?
  [ "$status" -eq 2 ] || fail "$program without the overlay: status $status ($(cat "$work/$program.err"))"
  grep -q "^Runtime error 002 " "$work/$program.out" ||
    fail "$program without the overlay: no error stop 002 ($(cat "$work/$program.out"))"
  if grep -q "data folder" "$work/$program.err"; then
    fail "$program looked for another data folder: $(cat "$work/$program.err")"
  fi
done

# The site's copy: a stray screenshot beside the data files stays out.
mkdir "$work/data" "$work/site" "$work/site/data"
for f in $names; do cp "$demo/$f" "$work/data/"; done
cp "$manifest" "$work/data/"
echo stray >"$work/data/kvdemo-20261224-120000.png"
echo old >"$work/site/data/files.json"
echo '[@KV_DATA_NAMES@]' >"$work/page.in"
cmake -DDATA_DIR="$work/data" -DSITE_DIR="$work/site" -DPAGE="$work/page.in" \
  -P "$source/src/frontend/web/data_files.cmake" || fail "the site's data step failed"
published=$(cd "$work/site/data" && ls | sort)
[ "$published" = "$(echo "$names" | sort)" ] || fail "the site published: $(echo $published)"
expected="[$(echo "$names" | sort | sed "s/.*/'&'/" | paste -sd, | sed 's/,/, /g')]"
[ "$(cat "$work/site/index.html")" = "$expected" ] || fail "the page names: $(cat "$work/site/index.html")"
echo "data files test: ok"
