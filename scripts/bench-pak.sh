#!/usr/bin/env bash
# make bench-pak: generates a package of about 100 MB (text and noisy binary), builds installers of it at two
# levels, and measures the package reader (pak_open + every member in stored order) beside a plain gzread; then
# the same for a tree of BENCH_FILES (20,000) small files, where looking the members up is the work.
set -euo pipefail
cd "$(dirname "$0")/.."
MB=${BENCH_MB:-100}
RUNS=${BENCH_RUNS:-5}
OUT=build/bench
cmake --build build/native --target bench_pak mkinstaller -j2 >/dev/null
BENCH=build/native/bench/bench_pak
MK=build/bin/mkinstaller

rm -rf "$OUT" && mkdir -p "$OUT"
printf 'MZ bench stub' > "$OUT/stub.exe"
echo "== tree of $MB MB"
"$BENCH" gen "$OUT/tree" "$MB"
for level in 6 9; do
    start=$(date +%s.%N)
    "$MK" build "$OUT/tree" -o "$OUT/install-l$level.exe" --stub "$OUT/stub.exe" -l "$level" \
        --title Bench --exe d0/f0.txt --group Bench
    end=$(date +%s.%N)
    printf 'build -l %s: %6.2f s, installer %s bytes\n' "$level" "$(awk "BEGIN { print $end - $start }")" \
        "$(stat -c %s "$OUT/install-l$level.exe")"
done
for level in 6 9; do
    echo "== reading the -l $level installer"
    "$BENCH" read "$OUT/install-l$level.exe" "$RUNS"
done

# Many small files: opening the members is the work here, not inflating them.
FILES=${BENCH_FILES:-20000}
echo "== $FILES small files"
"$BENCH" many "$OUT/many" "$FILES"
"$MK" build "$OUT/many" -o "$OUT/install-many.exe" --stub "$OUT/stub.exe" --title Bench --exe d0/file0.txt \
    --group Bench
"$BENCH" read "$OUT/install-many.exe" "$RUNS"
