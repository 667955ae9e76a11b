#!/usr/bin/env bash
# Cross-builds the programs and their tests for 64-bit Windows with MinGW-w64, runs the tests under
# wine (the window's tests drive the real Win32 window on the X display), and makes the zip
# package and the installer. Then, as a user would, installs the installer silently into a fresh
# wine prefix, runs the installed pramo-eds.exe in the Start-menu entry's working folder and
# uninstalls it again; and unzips the package into an empty folder and checks that pramo-eds.exe
# --ip simulator, and pramo-eds-creator.exe with "simulator" typed into its address box and its
# button clicked with the mouse, each write Output\Pramo.eds byte for byte as the Linux build
# does.
# Usage: scripts/windows.sh [LINUX_BUILD_DIR]: the Linux build whose pramo-eds writes the file to
# match and whose window_geometry says where to click; without it, scripts/build.sh builds build/.
# WIN_BUILD_DIR names the cross build folder (default: build-win). Runs itself on a virtual X
# display when DISPLAY is unset. Installs the cross compiler, wine, Xvfb and xdotool when missing
# (see setup.sh). Wine runs in a fresh prefix, which is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1-}" = --click-window ]; then  # <folder> <geometry program>: types "simulator", clicks
  . scripts/wine.sh
  . scripts/window.sh
  window_start "$2" "$wine" pramo-eds-creator.exe
  window_press "$2" simulator "$3"
  xdotool key --window "$window_id" alt+F4 2>/dev/null || true
  "$wineserver" -k
  exit 0
fi

scripts/setup.sh g++-mingw-w64-x86-64-posix googletest wine64 xvfb xauth xdotool unzip nsis
if [ -z "${DISPLAY-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
if [ $# -gt 0 ]; then
  linux=$(realpath "$1")
else
  scripts/build.sh >/dev/null
  linux=$PWD/build
fi
linux_eds=$linux/pramo-eds
build=${WIN_BUILD_DIR:-build-win}
scripts/build.sh "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

work=$(mktemp -d)
. scripts/wine.sh
wine_init
wine_desktop on
ctest --test-dir "$build" --output-on-failure --timeout 120 -j "${JOBS:-$(nproc)}"
wine_desktop off

rm -f "$build"/pramo-eds-*-windows-x64.zip  # one of an older version would be taken too
(cd "$build" && cpack -G ZIP >/dev/null)
package=$(ls "$build"/pramo-eds-*-windows-x64.zip)
echo "Package: $package, $(stat -c %s "$package") bytes"
# One folder named as the zip, and a README, licence and notices that Notepad shows with their
# line breaks.
folder=$(basename "$package" .zip)
if unzip -Z1 "$package" | grep -v "^$folder/"; then
  echo "$package holds the files above outside the folder $folder" >&2
  exit 1
fi
for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt examples/my-device.ini; do
  if ! unzip -l "$package" "$folder/$text" >/dev/null ||
    unzip -p "$package" "$folder/$text" | grep -qv $'\r$'; then
    echo "$folder/$text is missing or has lines that do not end with CR LF" >&2
    exit 1
  fi
done

# The installer, as a user runs it: silently, into a fresh wine prefix whose user folders lie in
# $work (wine links Documents to $HOME); the installed pramo-eds.exe in the working folder of the
# Start-menu entry; then the uninstaller that the Apps list names, which leaves the Output.
scripts/build.sh "$build" --target installer >/dev/null
setup=$(ls "$build"/pramo-eds-*-windows-x64-setup.exe)
echo "Installer: $setup, $(stat -c %s "$setup") bytes"
x86_64-w64-mingw32-g++-posix -Wall -Wextra -municode -static scripts/shortcut.cpp -lole32 -luuid \
  -o "$work/shortcut.exe"
(
  export HOME=$work/home WINEPREFIX=$work/wine-user
  mkdir "$HOME"
  "$wine" wineboot --init >/dev/null 2>&1
  # A PATH of the user's own, which the installer adds to and the uninstaller gives back.
  environment='HKCU\Environment'
  own='C:\own tools;%USERPROFILE%\bin'
  wine_set "$environment" Path REG_EXPAND_SZ "$own"
  "$wine" "$setup" /S
  key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\pramo-eds'
  value() {
    "$wine" reg query "${2:-$key}" /v "$1" | tr -d '\r' |
      sed -n "s/^ *$1 *REG_\(EXPAND_\)\?SZ *//p"
  }
  unix() { "$wine" winepath -u "$1" 2>/dev/null; }
  installed=$(value InstallLocation)
  name=$(value DisplayName)
  path=$(value Path "$environment")
  echo "installed: $installed; Apps: $name; PATH: $path"
  [ "$name" = "Pramo .eds creator" ] || { echo "Apps names it $name" >&2; exit 1; }
  [ "$path" = "$own;$installed" ] ||
    { echo "the installer did not add $installed to the user's PATH: $path" >&2; exit 1; }
  menu=$("$wine" cmd /c 'echo %APPDATA%' | tr -d '\r')'\Microsoft\Windows\Start Menu\Programs'
  { read -r target; read -r folder; } < <("$wine" "$work/shortcut.exe" \
    "$menu\Pramo .eds creator.lnk" | tr -d '\r')
  echo "Start menu: $target, in $folder"
  [ "$target" = "$installed\pramo-eds-creator.exe" ]
  cd "$(unix "$folder")"
  version=$("$wine" "$installed\pramo-eds.exe" --version | tr -d '\r')
  echo "installed pramo-eds.exe --version: $version"
  [ "$version" = "$("$linux_eds" --version)" ]
  "$wine" "$installed\pramo-eds.exe" --ip simulator
  programs=$(unix "$installed")
  quiet=$(value QuietUninstallString)
  uninstaller=${quiet#\"}
  "$wine" "${uninstaller%%\"*}" ${quiet##*\" }
  "$wineserver" -w  # the uninstaller runs on from a copy of itself
  for gone in "$programs" "$(unix "$menu\Pramo .eds creator.lnk")"; do
    [ ! -e "$gone" ] || { echo "the uninstaller left $gone" >&2; exit 1; }
  done
  if "$wine" reg query "$key" >/dev/null 2>&1; then
    echo "the uninstaller left the Apps entry" >&2
    exit 1
  fi
  path=$(value Path "$environment")
  [ "$path" = "$own" ] || { echo "the uninstaller left the PATH $path" >&2; exit 1; }
  [ -f Output/Pramo.eds ] || { echo "the uninstaller took $folder\Output" >&2; exit 1; }
  echo "uninstalled: the programs, the Start-menu entry, the Apps entry and the PATH entry gone," \
    "$folder\Output kept"
)

mkdir "$work/linux"
cp -r Resources "$work/linux/"
(cd "$work/linux" && "$linux_eds" --ip simulator >/dev/null)
expected=$work/linux/Output/Pramo.eds
for side in cli window; do
  unzip -q "$package" -d "$work"
  mv "$work/$folder" "$work/$side"
done

(cd "$work/cli" && "$wine" pramo-eds.exe --ip simulator)

# The window, in a network namespace of its own, where only the embedded simulator answers: a
# click that missed the address box cannot reach the default address.
wine_restart  # so that wine's server, which opens the sockets, starts in there too
unshare --net "$0" --click-window "$work/window" "$linux/window_geometry"
for side in cli window; do
  if ! cmp "$expected" "$work/$side/Output/Pramo.eds"; then
    echo "The Windows $side program wrote another Output\\Pramo.eds than $linux_eds" >&2
    exit 1
  fi
  diff -r "$work/linux/Output" "$work/$side/Output"  # the icon copy too, and nothing left over
done
echo "Output\\Pramo.eds from the unzipped package's pramo-eds.exe and pramo-eds-creator.exe" \
  "and from Linux match: $(wc -c <"$expected") bytes"
