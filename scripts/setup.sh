#!/usr/bin/env bash
# Installs the Debian packages the build needs and those named, when some are missing; with
# --only first, just those named. As root it runs apt-get; otherwise it names the packages to
# install and fails.
set -euo pipefail

packages=(
  cmake g++ make
  libasio-dev libcli11-dev libgtest-dev libgmock-dev              # core, command line, simulator
  qt6-base-dev fonts-liberation2                                  # the window
  libbenchmark-dev                                                # the benchmarks
  iproute2 procps                                                 # the discovery tests' networks
)
if [ "${1-}" = --only ]; then
  packages=()
  shift
fi

missing=()
for p in ${packages[@]+"${packages[@]}"} "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
