#!/usr/bin/env bash
# Takes a screenshot of the window on a virtual X display after a press whose file has a warning:
# the address of a pramo-sim on loopback typed in, whose selection has no output channels; then,
# beside it as <name>-report.png, one of the report window that a click on the status box opens,
# and as <name>-layout.png, that window after a click on Show layout.
#   scripts/screenshot.sh             the Qt window of build/ into docs/window.png;
#   scripts/screenshot.sh windows     the Win32 window of build-win/, under wine, into
#                                     docs/window-windows.png;
#   scripts/screenshot.sh windows 144 the same at 144 DPI (150 %), into docs/window-windows-150.png.
# Installs Xvfb, wine and the capture tools first when they are missing (see setup.sh).
# BUILD_DIR and WIN_BUILD_DIR name the build folders (defaults: build, build-win); pramo-sim
# comes from BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1-}" = --capture ]; then  # <program> <working dir> <png> <address> <geometry>: on the display
  . scripts/window.sh
  window_start "$3" "$2"
  trap 'kill "$window_pid"' EXIT
  window_press "$3" "$5" "$6"
  sleep 0.5  # the tooltip and the colour come after the file
  import -window "$window_id" "$4"
  window_report "${4%.png}-report.png" "$6"
  window_action "$report_id" layoutButton "$6" 96 "${4%.png}-layout.png"
  exit 0
fi

if [ "${1-}" = --capture-windows ]; then  # <build dir> <dpi> <png> <address> <geometry>: likewise
  work=$(mktemp -d)
  . scripts/wine.sh
  . scripts/window.sh
  wine_init
  wine_set 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD "$3"
  wine_set 'HKCC\Software\Fonts' LogPixels REG_DWORD "$3"
  wine_restart
  mkdir "$work/run"
  cp "$2/pramo-eds-creator.exe" "$work/run/"
  cp -r Resources "$work/run/"
  window_start "$work/run" "$wine" pramo-eds-creator.exe
  window_press "$work/run" "$5" "$6" "$3"
  sleep 0.5
  import -window "$window_id" "$4"
  window_report "${4%.png}-report.png" "$6" "$3"
  window_action "$report_id" layoutButton "$6" "$3" "${4%.png}-layout.png"
  exit 0
fi

scripts/setup.sh xvfb xauth x11-utils imagemagick xdotool
work=$(mktemp -d)
build=${BUILD_DIR:-build}
scripts/build.sh "$build" --target pramo-eds-creator pramo-sim window_geometry
geometry=$(realpath "$build/window_geometry")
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
  scripts/build.sh "$winbuild" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    --target pramo-eds-creator
  xvfb-run -a -s "-screen 0 1024x768x24" "$0" --capture-windows "$winbuild" "$dpi" "$PWD/$png" \
    "$address" "$geometry"
  echo "Wrote $png, ${png%.png}-report.png and ${png%.png}-layout.png"
  exit 0
fi

mkdir "$work/run"
cp -r Resources "$work/run/"
export XDG_RUNTIME_DIR="$work/runtime"  # Qt wants one of its own
mkdir -m 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1024x768x24" "$0" --capture "$(realpath "$build/pramo-eds-creator")" \
  "$work/run" "$PWD/docs/window.png" "$address" "$geometry"
echo "Wrote docs/window.png, docs/window-report.png and docs/window-layout.png"
