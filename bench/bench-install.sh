#!/usr/bin/env bash
# bench-install.sh [RUNS]: times, side by side in one run, on a ~200 MB application tree:
#   A. one native `gzip -dc` pass over our installer's payload,
#   B. a silent install by our installer under 64-bit Wine (install.exe /S DEST),
#   C. a silent install of the same tree by an NSIS installer (Target amd64-unicode, SetCompressor zlib, /S /D=).
# Runs are interleaved A B C A B C ... and the medians and ratios printed, with our install's peak memory.
# Uses only public tools: /usr/bin/time, gzip, makensis, wine64, Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
top=$PWD
work=$top/build/bench
mkdir -p "$work"
. scripts/wine-env.sh

[ -d "$work/tree" ] || bench/make-tree.sh "$work/tree" 200 >/dev/null
echo "tree: $(du -sh "$work/tree" | cut -f1) in $(find "$work/tree" -type f | wc -l) files"

mkdir -p "$work/ours"
build/bin/mkinstaller build "$work/tree" -o "$work/ours/install.exe" --arch x86_64 >/dev/null
python3 - "$work/ours/install.exe" "$work/payload.gz" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
p = struct.unpack("<I", data[-4:])[0]
open(sys.argv[2], "wb").write(data[len(data) - 4 - p:len(data) - 4])
PY
echo "our installer: $(stat -c %s "$work/ours/install.exe") bytes"

if [ ! -f "$work/nsis/install-nsis.exe" ] || [ "$work/tree" -nt "$work/nsis/install-nsis.exe" ]; then
    mkdir -p "$work/nsis"
    cat > "$work/nsis/bench.nsi" <<'NSI'
Unicode true
Target amd64-unicode
SetCompressor zlib
Name "Bench App"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Bench App"
RequestExecutionLevel user
SilentInstall silent
Section
  SetOutPath "$INSTDIR"
  File /r "${TREE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd
Section "Uninstall"
  RMDir /r "$INSTDIR"
SectionEnd
NSI
    makensis -V1 -DOUT="$work/nsis/install-nsis.exe" -DTREE="$work/tree" "$work/nsis/bench.nsi"
fi
echo "NSIS installer: $(stat -c %s "$work/nsis/install-nsis.exe") bytes"

wine_new_prefix "$work/wineprefix"
cdrive="$WINEPREFIX/drive_c"
export work runs cdrive WINE
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$WINE" wineserver -p 2>/dev/null || true
  t() { /usr/bin/time -f "%e %M" -o "$work/t.txt" "$@" >/dev/null 2>&1 || true; cat "$work/t.txt"; }
  : > "$work/results.txt"
  # One warm-up round of each, not counted.
  for i in $(seq 0 "$runs"); do
    rm -rf "$cdrive/bench-ours" "$cdrive/bench-nsis"; sync
    a=$(t gzip -dc "$work/payload.gz")
    b=$(cd "$work/ours" && t "$WINE" install.exe /S "C:\\bench-ours")
    c=$(t "$WINE" "$work/nsis/install-nsis.exe" /S "/D=C:\\bench-nsis")
    [ "$i" -gt 0 ] && echo "$a $b $c" >> "$work/results.txt"
  done
  "$WINE" wineserver -k 2>/dev/null || true'
python3 - "$work/results.txt" "$cdrive" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
med = lambda k: statistics.median(r[k] for r in rows)
gz, ours, nsis = med(0), med(2), med(4)
print(f"runs: {len(rows)} (medians, wall seconds)")
print(f"  gzip -dc of our payload      {gz:6.2f} s")
print(f"  our silent install (Wine)    {ours:6.2f} s   peak RSS {med(3)/1024:6.1f} MB (max {max(r[3] for r in rows)/1024:.1f})")
print(f"  NSIS silent install (Wine)   {nsis:6.2f} s   peak RSS {med(5)/1024:6.1f} MB")
print(f"  ours / gzip -dc = {ours/gz:.2f}   (goal <= 1.25)")
print(f"  ours / NSIS     = {ours/nsis:.2f}   (goal <= 0.60)")
PY
