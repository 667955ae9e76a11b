#!/usr/bin/env bash
# Takes a screenshot of the window on a virtual X display, the button not pressed:
#   scripts/screenshot.sh             the Qt window of build/ into docs/window.png;
#   scripts/screenshot.sh windows     the Win32 window of build-win/, under wine, into
#                                     docs/window-windows.png;
#   scripts/screenshot.sh windows 144 the same at 144 DPI (150 %), into docs/window-windows-150.png.
# Installs Xvfb, wine and the capture tools first when they are missing (see setup.sh).
# BUILD_DIR and WIN_BUILD_DIR name the build folders (defaults: build, build-win).
set -euo pipefail
cd "$(dirname "$0")/.."
title="Pramo .eds creator"

if [ "${1-}" = --capture ]; then  # <program> <working dir> <png>: runs on the virtual display
  (cd "$3" && exec "$2") &
  program=$!
  trap 'kill "$program"' EXIT
  for _ in $(seq 100); do
    xwininfo -name "$title" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1  # mapped is not yet painted
  import -window "$title" "$4"
  exit 0
fi

if [ "${1-}" = --capture-windows ]; then  # <build dir> <dpi> <png>: runs on the virtual display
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
  import -window "$id" "$4"
  exit 0
fi

scripts/setup.sh xvfb xauth x11-utils imagemagick
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs
if [ "${1-}" = windows ]; then
  scripts/setup.sh g++-mingw-w64-x86-64-posix wine64 xdotool
  build=${WIN_BUILD_DIR:-build-win}
  dpi=${2:-96}
  png=docs/window-windows.png
  [ "$dpi" = 96 ] || png=docs/window-windows-$((dpi * 100 / 96)).png
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
  cmake --build "$build" -j "$(nproc)" --target pramo-eds-creator
  xvfb-run -a -s "-screen 0 1024x768x24" "$0" --capture-windows "$build" "$dpi" "$PWD/$png"
  echo "Wrote $png"
  exit 0
fi

build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pramo-eds-creator
cp -r Resources "$work/"
export XDG_RUNTIME_DIR="$work/runtime"  # Qt wants one of its own
mkdir -m 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 640x480x24" "$0" --capture "$(realpath "$build/pramo-eds-creator")" \
  "$work" "$PWD/docs/window.png"
echo "Wrote docs/window.png"
