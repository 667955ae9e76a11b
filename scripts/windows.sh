#!/usr/bin/env bash
# Cross-builds the core, pramo-eds, pramo-sim and the core's tests for 64-bit Windows with
# MinGW-w64, runs the tests under wine, then writes Output\Pramo.eds with pramo-eds.exe from the
# embedded simulated device and compares it byte for byte with the file the Linux build writes.
# Usage: scripts/windows.sh [LINUX_PRAMO_EDS]; without it, scripts/build.sh builds build/pramo-eds.
# WIN_BUILD_DIR names the cross build folder (default: build-win). Installs the cross compiler and
# wine when missing (see setup.sh). Wine runs in a fresh prefix, which is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh g++-mingw-w64-x86-64-posix googletest wine64
if [ $# -gt 0 ]; then
  linux_eds=$(realpath "$1")
else
  scripts/build.sh >/dev/null
  linux_eds=$PWD/build/pramo-eds
fi
build=${WIN_BUILD_DIR:-build-win}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build "$build" -j "$(nproc)"

# Debian's wine64 package keeps its programs outside PATH.
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true; rm -rf "$work"' EXIT
if ! "$wine" wineboot --init >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  exit 1
fi

ctest --test-dir "$build" --output-on-failure --timeout 120 -j "$(nproc)"

for side in linux windows; do
  mkdir "$work/$side"
  cp -r Resources "$work/$side/"
done
(cd "$work/linux" && "$linux_eds" --ip simulator >/dev/null)
windows_eds=$(realpath "$build/pramo-eds.exe")
(cd "$work/windows" && "$wine" "$windows_eds" --ip simulator)
if ! cmp "$work/linux/Output/Pramo.eds" "$work/windows/Output/Pramo.eds"; then
  echo "The Windows build wrote another Output\\Pramo.eds than $linux_eds" >&2
  exit 1
fi
diff -r "$work/linux/Output" "$work/windows/Output"  # the icon copy too, and nothing left over
echo "Output\\Pramo.eds from Windows and Linux match: $(wc -c <"$work/windows/Output/Pramo.eds") bytes"
