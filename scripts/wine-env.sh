# Sourced by the scripts that run Windows programs: 64-bit Wine, quiet, no menu builder, one prefix per run.
WINE=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

# wine_new_prefix DIR: makes DIR a fresh, booted Wine prefix and exports WINEPREFIX.
wine_new_prefix() {
    rm -rf "$1"
    mkdir -p "$1"
    export WINEPREFIX="$(cd "$1" && pwd)"
    "$WINE" wineboot -i >/dev/null 2>&1
    # Every program of the prefix runs in one virtual desktop: Wine draws the window frames itself, and hiding
    # or destroying a window does not wait for a window manager that Xvfb does not have (2 s each otherwise).
    "$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "${WINE_DESKTOP_SIZE:-1280x1024}" /f >/dev/null 2>&1
    # Wait until the prefix's server has ended, so that no process started here without a display (the
    # desktop process) is left for the test programs to join.
    /usr/lib/wine/wineserver -w 2>/dev/null || true
}

# wine_stop: ends the prefix's wineserver and every process in it.
wine_stop() {
    [ -n "${WINEPREFIX:-}" ] && WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
}
