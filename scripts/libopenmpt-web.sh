#!/usr/bin/env bash
# libopenmpt built for WebAssembly, once per Debian source version, compiler
# and build recipe (src/frontend/web/openmpt/, cmake/libopenmpt_library.cmake),
# and kept under ${XDG_CACHE_HOME:-~/.cache}/kvdemo/ so that every build
# folder and every fresh clone on this machine uses the same one.
#   scripts/libopenmpt-web.sh WORK   prints the folder with lib/libopenmpt.a and
#                                    include/libopenmpt/; WORK receives the
#                                    source tree when the library is built
# It is built in a folder of its own and renamed into place when complete, so
# two builds at once never see half of one; the first to finish is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:?usage: libopenmpt-web.sh WORK}
version=$(dpkg-query -W -f='${source:Version}' libopenmpt-dev 2>/dev/null || true)
[ -n "$version" ] || { echo "libopenmpt-web: libopenmpt-dev is not installed" >&2; exit 1; }
recipe=src/frontend/web/openmpt/CMakeLists.txt
key=$({ echo "$version"; emcc --version | head -n 1; cat "$recipe" cmake/libopenmpt_library.cmake; } | sha256sum | cut -c 1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kvdemo
entry=$cache/libopenmpt-web-$version-$key
stamp="$version $key"
if [ "$(cat "$entry/stamp" 2>/dev/null)" = "$stamp" ]; then
  echo "libopenmpt for WebAssembly: Debian's $version, built before, in $entry" >&2
  echo "$entry"
  exit 0
fi
jobs=$(nproc)  # the processors this process may run on
((jobs > 8)) && jobs=8
echo "libopenmpt for WebAssembly: building Debian's $version once for this machine (into $entry)" >&2
mkdir -p "$cache"
source=$(scripts/libopenmpt-source.sh "$work/libopenmpt-source")
tmp=$(mktemp -d "$cache/.libopenmpt-web.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
emcmake cmake -S src/frontend/web/openmpt -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_LIBOPENMPT_SOURCE="$source" -DCMAKE_INSTALL_PREFIX="$tmp/out" >/dev/null
cmake --build "$tmp/build" -j "$jobs" >&2
cmake --install "$tmp/build" >/dev/null
echo "$stamp" >"$tmp/out/stamp"
if ! mv -T "$tmp/out" "$entry" 2>/dev/null; then
  # Another build finished first: its library is the same one.
  [ "$(cat "$entry/stamp" 2>/dev/null)" = "$stamp" ] ||
    { echo "libopenmpt-web: $entry is in the way (no stamp $stamp)" >&2; exit 1; }
fi
echo "$entry"
