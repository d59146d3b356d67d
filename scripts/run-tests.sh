#!/usr/bin/env bash
# Runs every test: the native ones, a short fuzzing run (scripts/fuzz.sh), then the in-process Windows tests and
# the end-to-end tests under 64-bit Wine on a virtual display, in one fresh Wine prefix for the whole run.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/wine-env.sh

status=0
echo "== native tests"
ctest --test-dir build/native --output-on-failure -LE wine -j2 || status=1

echo "== fuzzing, ${FUZZ_TEST_SECONDS:-15} s per target (make fuzz runs longer)"
FUZZ_SECONDS=${FUZZ_TEST_SECONDS:-15} bash scripts/fuzz.sh || status=1

echo "== Windows tests under Wine"
wine_new_prefix build/wineprefix
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  st=0
  ctest --test-dir build/x86_64 --output-on-failure || st=1
  ctest --test-dir build/native --output-on-failure -L wine || st=1
  exit $st' || status=1
wine_stop
exit $status
