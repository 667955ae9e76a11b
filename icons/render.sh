#!/usr/bin/env bash
# Renders the mark into the device logo Resources/PramoLogo_EnIP_64x64.ico (64x64), the application
# icon Resources/app1.ico (16x16, 32x32, 48x48) and icons/app.png (256x256, for a desktop file).
# All images are 32-bit RGBA. Installs librsvg2-bin and ImageMagick first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --only librsvg2-bin imagemagick  # neither the compiler nor Qt

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # <svg> <pixels>
  rsvg-convert -w "$2" -h "$2" "icons/$1" -o "$work/$2.png"
}
render pramo-mark-16.svg 16
for size in 32 48 64 256; do render pramo-mark.svg "$size"; done

to_ico() {  # <ico> <pngs...>: forces the alpha channel so every entry is stored with 32 bits
  local ico=$1
  shift
  convert "$@" -alpha on "$ico"
}
to_ico Resources/PramoLogo_EnIP_64x64.ico "$work/64.png"
to_ico Resources/app1.ico "$work/16.png" "$work/32.png" "$work/48.png"
cp "$work/256.png" icons/app.png
