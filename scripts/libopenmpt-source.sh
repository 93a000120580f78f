#!/usr/bin/env bash
# Unpacks Debian's own source package of libopenmpt (the version the machine
# has as a binary package) into DEST, once; later calls find it there.
# The web build and the instrumented fuzz build compile it.
#   scripts/libopenmpt-source.sh DEST     prints the source tree's path
set -euo pipefail
dest=${1:?usage: libopenmpt-source.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

found() { find "$dest" -mindepth 1 -maxdepth 1 -type d -name 'libopenmpt-*' | sort | tail -n 1; }
tree=$(found)
if [ -n "$tree" ] && [ -f "$tree/libopenmpt/libopenmpt.h" ]; then
  echo "$tree"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

# apt-get source needs a deb-src entry beside the machine's Debian one: the
# same mirror, suite, component and key, so apt checks the files it fetches
# against the signed index.
if ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx 'Sources'; then
  src=/etc/apt/sources.list.d/kvdemo-debian-src.sources
  uri=$(awk '/^URIs:/ && /debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  key=/usr/share/keyrings/debian-archive-keyring.gpg
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' "$uri" "$key" \
    | $sudo tee "$src" >/dev/null
  $sudo apt-get update -qq
fi
command -v dpkg-source >/dev/null || $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev >/dev/null

(cd "$dest" && apt-get source -qq libopenmpt >&2)
tree=$(found)
[ -n "$tree" ] && [ -f "$tree/libopenmpt/libopenmpt.h" ] || { echo "libopenmpt-source: no source tree in $dest" >&2; exit 1; }
echo "$tree"
