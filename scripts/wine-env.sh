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
    "$WINE" wineserver -w 2>/dev/null || true
}

# wine_stop: ends the prefix's wineserver and every process in it.
wine_stop() {
    [ -n "${WINEPREFIX:-}" ] && WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
}
