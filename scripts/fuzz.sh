#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build/fuzz, writes a seed corpus from real packages, and runs each target for FUZZ_SECONDS seconds (default
# 300) on its corpus (build/fuzz/corpus/TARGET, kept between runs) and the committed regression inputs
# (tests/fuzz/regressions/TARGET). A crash leaves its input in build/fuzz/artifacts and fails the run.
# Needs build/bin/mkinstaller (make build). Prints one line per target: executions, seconds, corpus size.
set -uo pipefail
cd "$(dirname "$0")/.."
SECS=${FUZZ_SECONDS:-300}
OUT=build/fuzz
TARGETS=(fuzz_pak_reader fuzz_descriptor fuzz_uninstlog fuzz_image)

mkdir -p "$OUT"
if ! printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}' |
     clang++ -x c++ - -fsanitize=fuzzer -o "$OUT/.probe" 2>/dev/null; then
    echo "fuzz: skipped -- clang with libFuzzer is not available (scripts/install-deps.sh installs it)"
    exit 0
fi
rm -f "$OUT/.probe"
CC=clang CXX=clang++ cmake -S tests/fuzz -B "$OUT/targets" -DCMAKE_BUILD_TYPE=RelWithDebInfo -Wno-dev \
    --log-level=WARNING >/dev/null || exit 1
cmake --build "$OUT/targets" -j"${JOBS:-2}" >/dev/null || { cmake --build "$OUT/targets"; exit 1; }
rm -rf "$OUT/seeds"
python3 tests/fuzz/make_corpus.py "$OUT/seeds" || exit 1

status=0
for t in "${TARGETS[@]}"; do
    mkdir -p "$OUT/corpus/$t" "$OUT/artifacts" "tests/fuzz/regressions/$t"
    log="$OUT/$t.log"
    "$OUT/targets/$t" "$OUT/corpus/$t" "$OUT/seeds/$t" "tests/fuzz/regressions/$t" \
        -max_total_time="$SECS" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$OUT/artifacts/$t-" >"$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    files=$(ls "$OUT/corpus/$t" | wc -l)
    if [ $rc -eq 0 ]; then
        echo "fuzz: $t: ${runs:-?} executions in ${secs:-?} s, corpus $files inputs, no fault"
    else
        echo "fuzz: $t: FAULT after ${runs:-?} executions (exit $rc); input and report: $OUT/artifacts, $log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY)|runtime error' "$log" | head -5
        status=1
    fi
done
exit $status
