#!/usr/bin/env bash
# The installed programs as a user gets them.
#   install_test.sh prefix BUILD_DIR WORK_DIR   cmake --install into a fresh
#     prefix, then both programs from an unrelated folder: the show to its end
#     (kvdemo under Xvfb), a missing --data folder, a data folder short of one file.
#   install_test.sh package BUILD_DIR WORK_DIR CPACK   the Debian package: its
#     file list, lintian without warnings, an install into a
#     throw-away root with dpkg --root and both programs started from there.
# kvdemo-capture has no --data of its own yet: it is run from the data folder.
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd) work=$3
rm -rf "$work" && mkdir -p "$work/elsewhere"
work=$(cd "$work" && pwd -P)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export SDL_AUDIODRIVER=dummy
unset SDL_VIDEODRIVER KVDEMO_TEST_KEYS KVDEMO_TEST_CLOSE_MS KVDEMO_TEST_LOG

# Runs the installed programs whose prefix is $1 from $work/elsewhere.
check_programs() {
  local prefix=$1 data=$1/share/kvdemo status
  cd "$work/elsewhere"
  [ "$("$prefix/bin/kvdemo" --version)" = "kvdemo $(sed -n 's/^#define KVDEMO_VERSION "\(.*\)"/\1/p' "$build/generated/kvdemo_version.h")" ] ||
    fail "kvdemo --version: $("$prefix/bin/kvdemo" --version)"
  status=0
  (cd "$data" && timeout 300 "$prefix/bin/kvdemo-capture" --seed 1 --keys 2500:F1 >/dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "installed kvdemo-capture: the show ended with $status"
  # The menu's Esc: the data was found (else status 66 before any window).
  status=0
  SDL_VIDEODRIVER=dummy timeout 60 "$prefix/bin/kvdemo" --keys 1500:Esc 2>"$work/esc.err" || status=$?
  [ "$status" -eq 0 ] || fail "installed kvdemo from elsewhere: status $status ($(cat "$work/esc.err"))"
}

case "$mode" in
  prefix)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    check_programs "$work/prefix"
    cd "$work/elsewhere"
    # The whole show in a window under Xvfb, to its own end.
    status=0
    timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$work/prefix/bin/kvdemo" --keys 2500:F1 \
      >"$work/show.out" 2>"$work/show.err" || status=$?
    [ "$status" -eq 0 ] || fail "installed kvdemo, the whole show: status $status ($(cat "$work/show.err"))"
    # A data folder that is not there.
    status=0
    "$work/prefix/bin/kvdemo" --data "$work/nowhere" 2>"$work/nowhere.err" || status=$?
    [ "$status" -eq 66 ] || fail "--data to a missing folder: status $status"
    [ "$(cat "$work/nowhere.err")" = "kvdemo: data folder $work/nowhere: No such file or directory" ] ||
      fail "--data to a missing folder: $(cat "$work/nowhere.err")"
    # A data folder short of one file: the demo's own stop, and the file named.
    cp -r "$work/prefix/share/kvdemo" "$work/short"
    rm "$work/short/KVDEMO5.MOD"
    status=0
    SDL_VIDEODRIVER=dummy timeout 60 "$work/prefix/bin/kvdemo" --data "$work/short" --keys 2500:F1,9000:Esc \
      >/dev/null 2>"$work/short.err" || status=$?
    [ "$status" -eq 0 ] || fail "a tune missing: status $status"
    grep -qx "kvdemo: data file KVDEMO5.MOD in $work/short is missing" "$work/short.err" ||
      fail "a tune missing: not named on stderr ($(cat "$work/short.err"))"
    ;;
  package)
    cpack=$4
    # Packed into a folder of the test's own: the build's package (./kv package) stays as it is.
    cd "$build"
    "$cpack" -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1 || fail "cpack: $(tail -5 "$work/cpack.log")"
    deb=$(ls "$work/packages"/kvdemo_*.deb)
    dpkg -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
    for f in /usr/bin/kvdemo /usr/bin/kvdemo-capture \
      $(awk '{print "/usr/share/kvdemo/" $2}' "$build/demo/kvdemo-files.txt") \
      /usr/share/applications/org.kestrovan.Wubbular.desktop \
      /usr/share/metainfo/org.kestrovan.Wubbular.metainfo.xml \
      /usr/share/icons/hicolor/16x16/apps/kvdemo.png /usr/share/icons/hicolor/48x48/apps/kvdemo.png \
      /usr/share/icons/hicolor/256x256/apps/kvdemo.png \
      /usr/share/man/man6/kvdemo.6.gz /usr/share/man/man6/kvdemo-capture.6.gz \
      /usr/share/doc/kvdemo/copyright /usr/share/doc/kvdemo/changelog.gz; do
      grep -qx "$f" "$work/files" || fail "the package lacks $f"
    done
    lintian --fail-on warning "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(grep -E '^[EW]:' "$work/lintian.log")"
    root=$work/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status"
    # The libraries it depends on are this machine's, outside the throw-away root.
    dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(tail -3 "$work/dpkg.log")"
    check_programs "$root/usr"
    ;;
esac
echo "install test ($mode): ok"
