#!/usr/bin/env bash
# Rewrites the hashes in tests/fixtures/capture_identity.txt from fresh runs of
# the headless runner (builds first if needed), then shows what changed.
#   scripts/refresh-capture-identity.sh
# A change to these hashes is a deliberate step: commit it on its own, with
# the reason the runner's output changed in the commit message.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f build/build.ninja ]; then cmake --build build; else ./kv build; fi
/usr/bin/python3 tests/capture_identity_test.py build/demo tests/fixtures/capture_identity.txt --refresh
git --no-pager diff --stat -- tests/fixtures/capture_identity.txt
