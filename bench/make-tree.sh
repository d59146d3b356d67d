#!/usr/bin/env bash
# make-tree.sh DIR [MB]: writes a reproducible application tree of about MB megabytes (default 200) into DIR:
# real PE DLLs from Wine's x86_64 Windows libraries (about 90 %) in a few nested folders, plus text files.
set -euo pipefail
dir=$1; mb=${2:-200}
src=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
rm -rf "$dir"; mkdir -p "$dir/bin" "$dir/lib/plugins" "$dir/share/doc"
limit=$((mb * 1024 * 1024 * 9 / 10)); total=0; i=0
for f in $(ls "$src" | sort); do
    [ -f "$src/$f" ] || continue
    s=$(stat -c %s "$src/$f")
    [ $((total + s)) -gt $limit ] && continue
    case $((i % 3)) in 0) d=bin;; 1) d=lib;; 2) d=lib/plugins;; esac
    cp "$src/$f" "$dir/$d/$f"; total=$((total + s)); i=$((i + 1))
done
# Text: a tenth of the size, in 200 files of readable, compressible text.
python3 - "$dir/share/doc" $((mb * 1024 * 1024 / 10)) <<'PY'
import sys, random
out, size = sys.argv[1], int(sys.argv[2])
rnd = random.Random(42)
words = ("install package archive member stream window dialog progress folder shortcut registry entry uninstall "
         "the a of to and in is for with on by as at from this that file data line text name size offset").split()
per = size // 200
for n in range(200):
    lines, got = [], 0
    while got < per:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(6, 14))).capitalize() + ".\r\n"
        lines.append(line); got += len(line)
    with open(f"{out}/notes{n:03d}.txt", "w", newline="") as f:
        f.write("".join(lines))
PY
printf 'Bench App\r\nbin\\app.exe\r\nBench App\r\nBench\r\n0\r\n0\r\n' > "$dir/install.dat"
du -sh "$dir" | cut -f1
