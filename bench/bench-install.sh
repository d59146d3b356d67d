#!/usr/bin/env bash
# make bench [RUNS=5]: times, side by side in one run, on a ~200 MB application tree (bench/make-tree.sh):
#   A. one native `gzip -dc` pass over our installer's payload,
#   B. a silent installation by our installer under 64-bit Wine (install.exe /S DEST); while the stub has no
#      silent mode, the same installation in process by bench_install.exe (copy of the payload to install.pak,
#      pak_open, descriptor, InstallRun), whose Wine process start is counted just the same,
#   C. a silent installation of the same tree by an NSIS installer (Target amd64-unicode, SetCompressor zlib,
#      /S /D=).
# Rounds run A B C A B C ... after one warm-up round; prints the medians, both ratios and our peak memory.
# Uses only public tools besides our own: /usr/bin/time, gzip, makensis, wine64, Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
work=$PWD/build/bench-install
mkdir -p "$work"
. scripts/wine-env.sh

[ -d "$work/tree" ] || bench/make-tree.sh "$work/tree" 200 >/dev/null
echo "tree: $(du -sh "$work/tree" | cut -f1) in $(find "$work/tree" -type f | wc -l) files"

mkdir -p "$work/ours"
build/bin/mkinstaller build "$work/tree" -o "$work/ours/install.exe" --arch x86_64 2>/dev/null
cp build/x86_64/bench/bench_install.exe "$work/ours/"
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
  # One server for the whole run, so that no round pays for starting it.
  /usr/lib/wine/wineserver -p
  "$WINE" cmd /c exit >/dev/null 2>&1 || true
  # One desktop process for the whole run, as a Windows session has one. Without it the first window of a
  # round starts it (0.3 s and more, charged to whichever installer needs it first), and it ends again while
  # gzip runs. (The warm-up round is not counted, should the desktop still be starting.)
  "$WINE" notepad >/dev/null 2>&1 &
  sleep 2
  # wall seconds, peak resident KB, processor seconds (user + system) of the timed process
  t() { /usr/bin/time -f "%e %M %U %S" -o "$work/t.txt" "$@" >/dev/null 2>&1 || true
        awk "{ printf \"%s %s %.2f\", \$1, \$2, \$3 + \$4 }" "$work/t.txt"; }
  # A stub with a silent mode installs once without windows; one without it shows its windows and is ended
  # after 20 s, and the installation then runs in process.
  ours=(bench_install.exe install.exe "C:\\bench-ours")
  how="in process (bench_install.exe)"
  (cd "$work/ours" && timeout 20 "$WINE" install.exe /S "C:\\bench-probe" >/dev/null 2>&1) || true
  if [ -f "$cdrive/bench-probe/install.dat" ]; then
      ours=(install.exe /S "C:\\bench-ours"); how="install.exe /S"
  fi
  echo "our silent installation: $how"
  : > "$work/results.txt"
  for i in $(seq 0 "$runs"); do
    rm -rf "$cdrive/bench-ours" "$cdrive/bench-nsis" "$cdrive/bench-probe"; sync
    a=$(t gzip -dc "$work/payload.gz")
    b=$(cd "$work/ours" && t "$WINE" "${ours[@]}")
    [ -f "$cdrive/bench-ours/install.dat" ] || { echo "our installation did not complete" >&2; exit 1; }
    c=$(t "$WINE" "$work/nsis/install-nsis.exe" /S "/D=C:\\bench-nsis")
    [ "$i" -gt 0 ] && echo "$a $b $c" >> "$work/results.txt"
    echo "round $i: gzip $a / ours $b / nsis $c (wall s, peak KB, processor s)"
  done
  /usr/lib/wine/wineserver -k 2>/dev/null || true'
echo "load average during the run: $(cut -d" " -f1-3 /proc/loadavg)"
python3 - "$work/results.txt" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
med = lambda k: statistics.median(r[k] for r in rows)
gz, ours, nsis = med(0), med(3), med(6)
print(f"runs: {len(rows)} (medians; wall seconds, and processor seconds of the timed process)")
print(f"  gzip -dc of our payload      {gz:6.2f} s   cpu {med(2):5.2f} s")
print(f"  our silent install (Wine)    {ours:6.2f} s   cpu {med(5):5.2f} s   peak RSS {med(4)/1024:6.1f} MB "
      f"(max {max(r[4] for r in rows)/1024:.1f})")
print(f"  NSIS silent install (Wine)   {nsis:6.2f} s   cpu {med(8):5.2f} s   peak RSS {med(7)/1024:6.1f} MB")
print(f"  ours / gzip -dc = {ours/gz:.2f}   (goal <= 1.25)")
print(f"  ours / NSIS     = {ours/nsis:.2f}   (goal <= 0.60)")
PY
