#!/usr/bin/env bash
# Rewrites the whole show's goldens in tests/golden/ from fresh runs of the
# headless runner (builds first if needed), then shows what changed.
#   scripts/refresh-golden.sh
# A change to the goldens is a deliberate step: commit it on its own, with the
# reason the show's output changed in the commit message.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f build/build.ninja ]; then cmake --build build; else ./kv build; fi
python3 tests/golden_show_test.py build/demo --refresh
git --no-pager diff --stat -- tests/golden
