#!/usr/bin/env bash
# Builds the web page from a native build folder (which made the font table
# and the data files): libopenmpt for WebAssembly (built once per machine,
# scripts/libopenmpt-web.sh), then emscripten into BUILD/web-build, the site
# into BUILD/web.
#   scripts/web-build.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: web-build.sh BUILD}" && pwd)
# emscripten's tools need Debian's node modules when the node on PATH is another one.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
openmpt=$(scripts/libopenmpt-web.sh "$build")
jobs=$(nproc)
((jobs > 8)) && jobs=8
if [ ! -f "$build/web-build/build.ninja" ]; then
  emcmake cmake -S . -B "$build/web-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_OPENMPT_WEB="$openmpt" \
    -DKV_NATIVE_BUILD_DIR="$build" -DKV_SITE_DIR="$build/web" >/dev/null
elif ! grep -qxF "KV_OPENMPT_WEB:PATH=$openmpt" "$build/web-build/CMakeCache.txt"; then
  cmake "$build/web-build" -DKV_OPENMPT_WEB="$openmpt" >/dev/null  # a library built anew
fi
echo "the page: compiling the demo for WebAssembly in $build/web-build"
cmake --build "$build/web-build" -j "$jobs"
