#!/usr/bin/env bash
# Takes a screenshot of the window on a virtual X display after a press whose file has a warning:
# the address of a pramo-sim on loopback typed in, whose selection has no output channels; then,
# beside it as <name>-report.png, one of the report window that a click on the status box opens,
# and as <name>-layout.png, that window after a click on Show layout.
#   scripts/screenshot.sh             the Qt window of build/ into docs/window.png;
#   scripts/screenshot.sh windows     the Win32 window of build-win/, under wine, into
#                                     docs/window-windows.png;
#   scripts/screenshot.sh windows 144 the same at 144 DPI (150 %), into docs/window-windows-150.png.
# As root, the window runs in a network namespace of the script's own, on a bridge with four
# simulated devices (three Pramos and one other adapter), and <name>-devices.png is the devices
# window after a press of Find devices; its search never leaves that namespace.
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
  [ -z "${7-}" ] || window_devices "${4%.png}-devices.png" "$6"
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
  [ -z "${7-}" ] || window_devices "${4%.png}-devices.png" "$6" "$3"
  exit 0
fi

scripts/setup.sh xvfb xauth x11-utils imagemagick xdotool
work=$(mktemp -d)
build=${BUILD_DIR:-build}
scripts/build.sh "$build" --target pramo-eds-creator pramo-sim window_geometry
geometry=$(realpath "$build/window_geometry")
# The devices to find, each in a namespace of its own on one bridge, with the window's in a
# namespace too: "ip netns exec" runs what comes after it there.
inside=()
devices=
pids=()
spaces=()
cleanup() {
  for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  for ns in ${spaces[@]+"${spaces[@]}"}; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
prefix=shot$$
if [ "$(id -u)" -eq 0 ] && ip netns add "$prefix-sw" 2>/dev/null; then
  spaces+=("$prefix-sw")
  ip -n "$prefix-sw" link add br0 type bridge
  ip -n "$prefix-sw" link set br0 up
  join() {  # <host> <address>
    ip netns add "$prefix-$1"
    spaces+=("$prefix-$1")
    ip -n "$prefix-$1" link set lo up
    ip -n "$prefix-sw" link add "p$1" type veth peer name eth0 netns "$prefix-$1"
    ip -n "$prefix-sw" link set "p$1" master br0 up
    ip -n "$prefix-$1" addr add "$2/24" brd + dev eth0
    ip -n "$prefix-$1" link set eth0 up
  }
  join client 10.77.9.10
  n=0
  for device in "Pramo Line 1:0x00010001:60000" "Pramo Line 2:0x00010002:60000" \
    "Pramo Test Bench:0x00010003:60000" "Other Adapter:0x00A0B0C0:60001"; do
    n=$((n + 1))
    IFS=: read -r name serial port <<<"$device"
    join "d$n" "10.77.9.1$n"
    printf '[Identity]\nVendorID=65001\nDeviceType=0x2B\nSerialNumber=%s\nProductName="%s"\n' \
      "$serial" "$name" >"$work/d$n.ini"
    ip netns exec "$prefix-d$n" "$build/pramo-sim" --listen "10.77.9.1$n:$port" \
      --enip "10.77.9.1$n" --objects "$work/d$n.ini" >"$work/d$n.txt" 2>&1 &
    pids+=($!)
  done
  inside=(ip netns exec "$prefix-client")
  devices=yes
else
  echo "The devices window is left out: it needs root, for the network namespaces" >&2
fi
# A device whose selection has no output channels, which gives the warning of a 0-byte O->T.
printf '[4C00sub28]\nParameterValue=11%042d\n' 0 >"$work/device.ini"
${inside[@]+"${inside[@]}"} "$build/pramo-sim" --listen 127.0.0.1:0 \
  --objects "$work/device.ini" >"$work/sim.txt" &
pids+=($!)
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
  ${inside[@]+"${inside[@]}"} xvfb-run -a -s "-screen 0 1024x768x24" "$0" --capture-windows \
    "$winbuild" "$dpi" "$PWD/$png" "$address" "$geometry" $devices
  echo "Wrote $png, ${png%.png}-report.png and ${png%.png}-layout.png"
  exit 0
fi

mkdir "$work/run"
cp -r Resources "$work/run/"
export XDG_RUNTIME_DIR="$work/runtime"  # Qt wants one of its own
mkdir -m 700 "$XDG_RUNTIME_DIR"
${inside[@]+"${inside[@]}"} xvfb-run -a -s "-screen 0 1024x768x24" "$0" --capture \
  "$(realpath "$build/pramo-eds-creator")" "$work/run" "$PWD/docs/window.png" "$address" \
  "$geometry" $devices
echo "Wrote docs/window.png, docs/window-report.png and docs/window-layout.png"
