#!/usr/bin/env bash
# make screenshots: renders the splash, the backdrop with the install dialog, and the completion dialog of the
# sample application's installer under Wine on a virtual display into docs/screenshots/*.png.
# The prefix runs every program in a Wine virtual desktop the size of the display, so the window frames are
# Wine's own; wdrive (build/bin/wdrive.exe) finds the windows and presses the buttons.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inner" ]; then
    . scripts/wine-env.sh
    WINE_DESKTOP_SIZE=1024x768 wine_new_prefix build/wineprefix-shots
    status=0
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inner || status=$?
    wine_stop
    exit $status
fi

. scripts/wine-env.sh
OUT=docs/screenshots
WORK=build/shots
WDRIVE=build/bin/wdrive.exe
mkdir -p "$OUT"
rm -rf "$WORK"
mkdir -p "$WORK/tree" "$WORK/run"
cp -r examples/sample-app/. "$WORK/tree/"
cp build/x86_64/examples/sampleapp.exe "$WORK/tree/sampleapp.exe"
build/bin/mkinstaller build "$WORK/tree" -o "$WORK/run/install.exe" --arch x86_64 >/dev/null
TITLE=$(head -n1 examples/sample-app/install.dat | tr -d '\r')

wd() { "$WINE" "$WDRIVE" "$@" >"$WORK/wdrive.out" 2>&1; }
shot() { xwd -root -silent -display "$DISPLAY" | /usr/bin/convert xwd:- "png:$OUT/$1"; echo "  $OUT/$1"; }

# The splash shows for one second: catch it, and make sure it was still up after the capture.
for attempt in 1 2 3 4 5; do
    "$WINE" "$WORK/run/install.exe" >/dev/null 2>&1 &
    pid=$!
    wd wait Pelvanor 20000
    shot splash.png
    if wd dump Pelvanor && grep -q "Preparing Installer" "$WORK/wdrive.out"; then
        break
    fi
    echo "  the splash was gone before the capture; again ($attempt)"
    wd click "$TITLE" Cancel 20000 || true
    wait $pid || true
done

wd wait "$TITLE" 20000
sleep 1  # let the backdrop and the dialog finish painting
shot install.png

wd click "$TITLE" Install
wd wait Completed 60000
sleep 1
shot completed.png
wd click Completed Ok
wait $pid || true
