#!/usr/bin/env bash
# make demo: packages the sample application (examples/sample-app plus the built sampleapp.exe) into
# installers for i686 and x86_64, lists and verifies them, then runs the x86_64 installer under 64-bit Wine in
# a fresh prefix (build/demo/wineprefix) on a virtual display: an unattended install, the installed tree, the
# uninstall entry, the shortcuts and the log, then an unattended uninstall through the entry's
# QuietUninstallString and what is left.
#
#   scripts/demo.sh [--gui] [--dest 'C:\DIR']
#     --gui    the same through the windows, pressed by build/bin/wdrive.exe, with screenshots in build/demo/*.png
#     --dest   the destination (default: the installer's own, C:\Program Files\<group>)
set -euo pipefail
cd "$(dirname "$0")/.."
MK=build/bin/mkinstaller
WDRIVE=build/bin/wdrive.exe
DEMO=build/demo

GUI=0
DEST=""
INNER=0
while [ $# -gt 0 ]; do
    case "$1" in
        --gui) GUI=1 ;;
        --dest) DEST=${2:?--dest needs a folder}; shift ;;
        --inner) INNER=1 ;;
        *) echo "usage: scripts/demo.sh [--gui] [--dest 'C:\\DIR']" >&2; exit 2 ;;
    esac
    shift
done

heading() { printf '\n== %s\n' "$*"; }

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
    heading "packaging the sample application"
    demo_tree x86_64 "$DEMO/tree"
    demo_tree i686 "$DEMO/tree-i686"
    mkdir -p "$DEMO/i686" "$DEMO/run"
    "$MK" build "$DEMO/tree" -o "$DEMO/run/install.exe" --arch x86_64
    "$MK" build "$DEMO/tree-i686" -o "$DEMO/i686/install.exe" --arch i686
    ls -l "$DEMO/run/install.exe" "$DEMO/i686/install.exe" | awk '{print $5, $9}'
}

# demo_show: what the installers hold, and whether they are sound.
demo_show() {
    heading "mkinstaller list $DEMO/run/install.exe"
    "$MK" list "$DEMO/run/install.exe"
    for f in "$DEMO/run/install.exe" "$DEMO/i686/install.exe"; do
        heading "mkinstaller verify $f"
        "$MK" verify "$f"
    done
}

if [ "$INNER" = 0 ]; then
    demo_package
    demo_show
    . scripts/wine-env.sh
    heading "a fresh Wine prefix: $DEMO/wineprefix"
    WINE_DESKTOP_SIZE=1024x768 wine_new_prefix "$DEMO/wineprefix"
    args=(--inner)
    [ "$GUI" = 1 ] && args+=(--gui)
    [ -n "$DEST" ] && args+=(--dest "$DEST")
    status=0
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "${args[@]}" || status=$?
    wine_stop
    exit $status
fi

# ---- inside the virtual display, with WINEPREFIX set

. scripts/wine-env.sh
GROUP=$(sed -n 3p "$DEMO/tree/install.dat" | tr -d '\r')
TITLE=$(sed -n 1p "$DEMO/tree/install.dat" | tr -d '\r')
KEY="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GROUP"
LOGDIR=$(cd "$DEMO" && pwd)
winpath() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { "$WINE" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
wd() { "$WINE" "$WDRIVE" "$@" >"$DEMO/wdrive.out" 2>&1; }
shot() {
    xwd -root -silent -display "$DISPLAY" | /usr/bin/convert xwd:- "png:$DEMO/$1"
    echo "screenshot: $DEMO/$1"
}
# reg_entry: the uninstall entry as `reg query` prints it; fails, printing nothing, when there is none.
reg_entry() {
    "$WINE" reg query "$KEY" >"$DEMO/reg.out" 2>&1 || return 1
    tr -d '\r' <"$DEMO/reg.out" | sed '/^$/d'
}
programs_group() {
    local programs
    programs=$("$WINE" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' /v Programs |
               tr -d '\r' | sed -n 's/^ *Programs *REG_SZ *//p')
    unixpath "$programs\\$GROUP"
}

install_silent() {
    local log="$LOGDIR/install.log"
    heading "unattended install: install.exe /S /LOG=$(winpath "$log")${DEST:+ $DEST}"
    local code=0
    (cd "$DEMO/run" && "$WINE" install.exe /S "/LOG=$(winpath "$log")" ${DEST:+"$DEST"}) || code=$?
    echo "exit code $code"
    heading "the log ($DEMO/install.log)"
    cat "$log" | tr -d '\r'
    return $code
}

install_gui() {
    heading "install through the windows: install.exe${DEST:+ $DEST}"
    (cd "$DEMO/run" && "$WINE" install.exe ${DEST:+"$DEST"}) >/dev/null 2>&1 &
    local pid=$!
    wd wait "$TITLE" 20000
    sleep 1
    shot install.png
    wd click "$TITLE" Install
    wd wait Completed 60000
    sleep 1
    shot installed.png
    wd text Completed Static 0 && tr -d '\r' <"$DEMO/wdrive.out" | sed 's/^/    /'
    echo
    wd click Completed Ok
    local code=0
    wait $pid || code=$?
    echo "exit code $code"
    return $code
}

show_installed() {
    INSTALL_DIR=$(reg_entry | sed -n 's/^ *InstallLocation *REG_SZ *//p')
    INSTALL_UNIX=$(unixpath "$INSTALL_DIR")
    heading "installed tree: $INSTALL_DIR"
    (cd "$INSTALL_UNIX" && find . -type f -printf '%8s  %P\n' | sort -k2)
    heading "reg query $KEY"
    reg_entry
    heading "Start-menu folder: $(winpath "$(programs_group)")"
    local lnk
    for lnk in "$(programs_group)"/*.lnk; do
        echo "$(basename "$lnk")"
        lnkinfo "$lnk" | grep -E 'Local path|Command line arguments|Working directory' | sed 's/^\t*/    /; s/\t\+/ /g'
    done
}

uninstall_silent() {
    local log="$LOGDIR/uninstall.log" quiet
    quiet=$(reg_entry | sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
    local command=${quiet/ \/S / \/S \/LOG=$(winpath "$log") }
    heading "unattended uninstall (QuietUninstallString with /LOG): $command"
    local code=0
    "$WINE" "$WDRIVE" run "$command" || code=$?
    echo "exit code $code"
    heading "the log ($DEMO/uninstall.log)"
    tr -d '\r' <"$log"
    return $code
}

uninstall_gui() {
    local command
    command=$(reg_entry | sed -n 's/^ *UninstallString *REG_SZ *//p')
    heading "uninstall through the windows: $command"
    "$WINE" "$WDRIVE" run "$command" >/dev/null 2>&1 &
    local pid=$!
    wd wait Install 20000
    sleep 1
    wd click Install Uninstall
    wd wait Completed 60000
    sleep 1
    shot uninstalled.png
    wd click Completed Ok
    local code=0
    wait $pid || code=$?
    echo "exit code $code"
    return $code
}

show_left() {
    heading "what is left in $INSTALL_DIR (the uninstaller cannot delete itself while it runs)"
    (cd "$INSTALL_UNIX" && find . -mindepth 1 -printf '%8s  %P\n' | sort -k2)
    heading "reg query $KEY"
    reg_entry || echo "(no such key)"
    heading "Start-menu folder"
    [ -e "$(programs_group)" ] && ls -la "$(programs_group)" || echo "(removed)"
}

if [ "$GUI" = 1 ]; then
    install_gui
    show_installed
    uninstall_gui
else
    install_silent
    show_installed
    uninstall_silent
fi
show_left
wine_stop  # before the virtual display goes
