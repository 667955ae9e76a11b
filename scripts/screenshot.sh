#!/usr/bin/env bash
# Takes a screenshot of the window on a virtual X display after a press whose file has a warning:
# the address of a pramo-sim on loopback typed in, whose selection has no output channels.
#   scripts/screenshot.sh             the Qt window of build/ into docs/window.png;
#   scripts/screenshot.sh windows     the Win32 window of build-win/, under wine, into
#                                     docs/window-windows.png;
#   scripts/screenshot.sh windows 144 the same at 144 DPI (150 %), into docs/window-windows-150.png.
# Installs Xvfb, wine and the capture tools first when they are missing (see setup.sh).
# BUILD_DIR and WIN_BUILD_DIR name the build folders (defaults: build, build-win); pramo-sim
# comes from BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
title="Pramo .eds creator"

# Types the address $2 into the window $1, where the address box has the focus and its text is
# selected, presses Enter and waits for the file in the folder $3. Without a window manager the
# window is given the X focus directly, and xdotool, finding no focused window to name, says so.
press() {
  xdotool mousemove --window "$1" 5 5
  xdotool windowfocus "$1" 2>/dev/null || true
  xdotool type --delay 20 "$2" 2>/dev/null
  xdotool key Return 2>/dev/null
  for _ in $(seq 100); do
    [ -f "$3/Output/Pramo.eds" ] && break
    sleep 0.1
  done
  sleep 0.5  # the tooltip and the colour come after the file
}

if [ "${1-}" = --capture ]; then  # <program> <working dir> <png> <address>: on the virtual display
  (cd "$3" && exec "$2") &
  program=$!
  trap 'kill "$program"' EXIT
  for _ in $(seq 100); do
    xwininfo -name "$title" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1  # mapped is not yet painted
  press "$(xdotool search --name "^$title\$" | head -1)" "$5" "$3"
  import -window "$title" "$4"
  exit 0
fi

if [ "${1-}" = --capture-windows ]; then  # <build dir> <dpi> <png> <address>: likewise
  work=$(mktemp -d)
  . scripts/wine.sh
  wine_init
  wine_set 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD "$3"
  wine_set 'HKCC\Software\Fonts' LogPixels REG_DWORD "$3"
  wine_restart
  mkdir "$work/run"
  cp "$2/pramo-eds-creator.exe" "$work/run/"
  cp -r Resources "$work/run/"
  id=$(creator_start "$work/run")
  press "$id" "$5" "$work/run"
  import -window "$id" "$4"
  exit 0
fi

scripts/setup.sh xvfb xauth x11-utils imagemagick xdotool
work=$(mktemp -d)
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pramo-eds-creator pramo-sim
# A device whose selection has no output channels, which gives the warning of a 0-byte O->T.
printf '[4C00sub28]\nParameterValue=11%042d\n' 0 >"$work/device.ini"
"$build/pramo-sim" --listen 127.0.0.1:0 --objects "$work/device.ini" >"$work/sim.txt" &
sim=$!
trap 'kill "$sim"; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  grep -q listening "$work/sim.txt" && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$work/sim.txt")
mkdir -p docs
if [ "${1-}" = windows ]; then
  scripts/setup.sh g++-mingw-w64-x86-64-posix wine64 xdotool
  winbuild=${WIN_BUILD_DIR:-build-win}
  dpi=${2:-96}
  png=docs/window-windows.png
  [ "$dpi" = 96 ] || png=docs/window-windows-$((dpi * 100 / 96)).png
  cmake -S . -B "$winbuild" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
  cmake --build "$winbuild" -j "$(nproc)" --target pramo-eds-creator
  xvfb-run -a -s "-screen 0 1024x768x24" "$0" --capture-windows "$winbuild" "$dpi" "$PWD/$png" \
    "$address"
  echo "Wrote $png"
  exit 0
fi

mkdir "$work/run"
cp -r Resources "$work/run/"
export XDG_RUNTIME_DIR="$work/runtime"  # Qt wants one of its own
mkdir -m 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 640x480x24" "$0" --capture "$(realpath "$build/pramo-eds-creator")" \
  "$work/run" "$PWD/docs/window.png" "$address"
echo "Wrote docs/window.png"
