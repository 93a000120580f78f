#!/usr/bin/env bash
# Builds the web page from a native build folder (which made the font table
# and the data files): libopenmpt's Debian source, then emscripten into
# BUILD/web-build, the site into BUILD/web.
#   scripts/web-build.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: web-build.sh BUILD}" && pwd)
# emscripten's tools need Debian's node modules when the node on PATH is another one.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
openmpt=$(scripts/libopenmpt-source.sh "$build/libopenmpt-source")
jobs=$(nproc)
((jobs > 8)) && jobs=8
if [ ! -f "$build/web-build/build.ninja" ]; then
  emcmake cmake -S . -B "$build/web-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKV_NATIVE_BUILD_DIR="$build" -DKV_LIBOPENMPT_SOURCE="$openmpt" -DKV_SITE_DIR="$build/web" >/dev/null
fi
cmake --build "$build/web-build" -j "$jobs"
