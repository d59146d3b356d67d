#!/usr/bin/env bash
# Runs every test: the native ones, then the in-process Windows tests and the end-to-end tests under 64-bit
# Wine on a virtual display, in one fresh Wine prefix for the whole run.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/wine-env.sh

status=0
echo "== native tests"
ctest --test-dir build/native --output-on-failure -LE wine -j2 || status=1

echo "== Windows tests under Wine"
wine_new_prefix build/wineprefix
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  st=0
  ctest --test-dir build/x86_64 --output-on-failure || st=1
  ctest --test-dir build/native --output-on-failure -L wine || st=1
  exit $st' || status=1
wine_stop
exit $status
