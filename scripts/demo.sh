#!/usr/bin/env bash
# make demo: packages the sample application (examples/sample-app plus the built sampleapp.exe) into
# installers for i686 and x86_64, then lists and verifies them. Each step is a function; later steps (the runs
# under Wine) are added as further functions called at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
MK=build/bin/mkinstaller
DEMO=build/demo

# demo_tree ARCH DEST: a copy of the sample tree with the application built for ARCH.
demo_tree() {
    local arch=$1 dest=$2
    rm -rf "$dest"
    mkdir -p "$dest"
    cp -r examples/sample-app/. "$dest/"
    cp "build/$arch/examples/sampleapp.exe" "$dest/sampleapp.exe"
}

# demo_package: build/demo/tree -> build/demo/install.exe (x86_64, the one that runs under 64-bit Wine here)
# and build/demo/tree-i686 -> build/demo/i686/install.exe (the 32-bit installer that ships).
demo_package() {
    echo "== packaging the sample application"
    demo_tree x86_64 "$DEMO/tree"
    demo_tree i686 "$DEMO/tree-i686"
    mkdir -p "$DEMO/i686"
    "$MK" build "$DEMO/tree" -o "$DEMO/install.exe" --arch x86_64
    "$MK" build "$DEMO/tree-i686" -o "$DEMO/i686/install.exe" --arch i686
    ls -l "$DEMO/install.exe" "$DEMO/i686/install.exe" | awk '{print $5, $9}'
}

# demo_show: what the installers hold, and whether they are sound.
demo_show() {
    echo "== mkinstaller list $DEMO/install.exe"
    "$MK" list "$DEMO/install.exe"
    for f in "$DEMO/install.exe" "$DEMO/i686/install.exe"; do
        echo "== mkinstaller verify $f"
        "$MK" verify "$f"
    done
}

demo_package
demo_show
