#!/usr/bin/env bash
# Runs the test programs whose tests need what a minimal root may not give (a mount namespace
# that can make / private, a name for loopback) in a fresh minimal Debian 12 root, as some users
# run the tests: made by debootstrap --variant=minbase from this machine's Debian mirror, once,
# into build/minimal-root; no /etc/hosts, and / no mount point. Each such test must pass or skip
# with its reason there. The programs' tests run, not the window's, as the root has no Qt. Needs
# root and scripts/build.sh's build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build/minimal-root
if [ ! -e "$root/.made" ]; then
  scripts/setup.sh --only debootstrap
  # The first Debian mirror apt is configured with, in either of apt's formats.
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's|^URIs: *\(http[^ ]*/debian\)/*$|\1|p' | head -1)
  [ -n "$mirror" ] || mirror=$(sed -n 's|^deb \(http[^ ]*/debian\)/* .*|\1|p' \
    /etc/apt/sources.list 2>/dev/null | head -1)
  [ -n "$mirror" ] || { echo "no Debian mirror in apt's sources" >&2; exit 1; }
  rm -rf "$root"
  echo "Making a minimal Debian root from $mirror into $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -20 "$root.log" >&2; exit 1; }
  rm -f "$root/etc/hosts"
  touch "$root/.made"
fi
# The tests name the programs and the sources by their paths here, so the tree is bound at the
# same place inside; the binds live in a mount namespace of the script's own.
tests=$PWD/build/tests
exec unshare --mount --propagation private sh -euc '
  mkdir -p "$1$2"
  mount --bind "$2" "$1$2"
  mount -t proc proc "$1/proc"
  chroot "$1" sh -euc "
    cd /tmp
    \"\$1/cli_test\" --gtest_filter=Cli.*
    \"\$1/simulator_test\" --gtest_filter=SimulatorProgramTest.*
    \"\$1/pramo_test\" --gtest_filter=PramoConnectTest.*
  " sh "$3"
' sh "$root" "$PWD" "$tests"
