#!/usr/bin/env bash
# Builds the window program and takes a screenshot of its window on a virtual X display into
# docs/window.png. Installs Xvfb and the capture tools first when they are missing (see setup.sh).
# The button is not pressed. BUILD_DIR names the build folder (default: build).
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

scripts/setup.sh xvfb xauth x11-utils imagemagick
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pramo-eds-creator

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r Resources "$work/"
export XDG_RUNTIME_DIR="$work/runtime"  # Qt wants one of its own
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p docs
xvfb-run -a -s "-screen 0 640x480x24" "$0" --capture "$(realpath "$build/pramo-eds-creator")" \
  "$work" "$PWD/docs/window.png"
echo "Wrote docs/window.png"
