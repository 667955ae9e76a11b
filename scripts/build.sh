#!/usr/bin/env bash
# Installs what is missing, then configures and builds; every script builds through here.
#   scripts/build.sh [FOLDER] [CMAKE_OPTION...] [--target TARGET...]
# FOLDER is the build folder (default: build); the options go to CMake's configure step (a
# toolchain file, compilers' flags), the targets to its build (default: all). JOBS sets how many
# jobs run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ]; then
    targets=("$@")
    break
  fi
  options+=("$1")
  shift
done
scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" "${targets[@]}"
