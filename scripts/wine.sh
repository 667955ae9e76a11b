# Sourced by the scripts that run Windows programs under wine. Needs an X display in DISPLAY:
# wine draws the programs' windows there.
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Makes a fresh wine prefix in the folder $work (which the caller made); both are removed, and
# wine's server ended, on exit.
wine_init() {
  export WINEPREFIX=$work/wine
  trap '"$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true; rm -rf "$work"' EXIT
  if ! "$wine" wineboot --init >"$work/wineboot.log" 2>&1; then
    cat "$work/wineboot.log" >&2
    exit 1
  fi
  # A program that crashes prints its backtrace and ends, instead of waiting for a click on the
  # crash dialog, which held a test and its output until the test's timeout.
  wine_set 'HKCU\Software\Wine\WineDbg' ShowCrashDialog REG_DWORD 0
}

# Sets a registry value of the prefix: key, name, type, data.
wine_set() {
  "$wine" reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1
}

# Runs the programs that start after it in a virtual desktop of 1024 × 768 pixels (on), or each
# in a window of its own (off). In the desktop wine closes windows at once; on its own, it waits
# for a window manager, which a bare X server does not have.
wine_desktop() {
  if [ "$1" = on ]; then
    wine_set 'HKCU\Software\Wine\Explorer' Desktop REG_SZ Default
    wine_set 'HKCU\Software\Wine\Explorer\Desktops' Default REG_SZ 1024x768
  else
    "$wine" reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1
  fi
  wine_restart
}

# Ends wine's server, which reads the desktop and DPI settings when it starts again.
wine_restart() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
}
