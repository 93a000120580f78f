#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo as a desktop reads them.
#   desktop_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
# - The built metainfo (no web address configured) passes appstreamcli's
#   pedantic validation and appstream-util's relaxed one; the desktop entry
#   passes desktop-file-validate.
# - Given a web address, the metainfo names it and lists screenshots of the
#   stills in docs/stills, and passes appstream-util's strict validation too.
# - The entry's icon is drawn in every size, and its window class is the
#   entry's own name.
set -euo pipefail
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd) work=$3
rm -rf "$work" && mkdir -p "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
id=org.kestrovan.Wubbular
desktop=$src/packaging/$id.desktop
metainfo=$build/packaging/$id.metainfo.xml

validate() {  # metainfo file, then any extra appstream-util command
  appstreamcli validate --pedantic --no-net "$1" >"$work/appstreamcli.log" 2>&1 ||
    fail "appstreamcli validate --pedantic $1: $(cat "$work/appstreamcli.log")"
  for check in validate-relax "${@:2}"; do
    appstream-util "$check" --nonet "$1" >"$work/appstream-util.log" 2>&1 ||
      fail "appstream-util $check $1: $(cat "$work/appstream-util.log")"
  done
}

validate "$metainfo"
if grep -qE '<url|<screenshot' "$metainfo"; then fail "a web address or screenshot with no address configured"; fi
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/desktop.log")"

# With an address (a test one: the project has none yet).
home=https://example.org/kvdemo
with_home=$work/$id.metainfo.xml
cmake -DTEMPLATE="$src/packaging/$id.metainfo.xml" -DOUTPUT="$with_home" -DVERSION=1.0.0 -DHOMEPAGE="$home/" \
  -DMOMENTS="$src/docs/stills/moments.txt" -P "$src/cmake/metainfo.cmake" || fail "the metainfo with an address"
validate "$with_home" validate
grep -qF "<url type=\"homepage\">$home/</url>" "$with_home" || fail "no homepage in $with_home"
shots=$(sed -n "s|.*<image>$home/stills/\(.*\)</image>.*|\1|p" "$with_home")
[ "$(echo "$shots" | wc -l)" -ge 5 ] || fail "screenshots: $shots"
for s in $shots; do [ -f "$src/docs/stills/$s" ] || fail "screenshot $s is not in docs/stills"; done
[ "$(grep -c 'type="default"' "$with_home")" -eq 1 ] || fail "not one default screenshot"

# The icon at every hicolor size the build draws, and the window class.
icon=$(sed -n 's/^Icon=//p' "$desktop")
sizes=$(cd "$build/icons/hicolor" && ls -d *x* | sort -n)
[ -n "$sizes" ] || fail "no icons drawn"
for size in $sizes 16x16 256x256; do
  [ -f "$build/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon $icon.png"
done
[ "$(sed -n 's/^StartupWMClass=//p' "$desktop")" = "$id" ] || fail "StartupWMClass is not $id"
echo "desktop test: ok"
