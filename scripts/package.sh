#!/usr/bin/env bash
# Builds the Debian package pramo-eds_<version>_<arch>.deb into build/ and prints its path.
#   scripts/package.sh         the package alone
#   scripts/package.sh check   then runs lintian on it, and fails on any error or warning but
#                              the mail-host tags of the default maintainer; and, as root, tries
#                              what a user does: an install into an empty prefix, and the package
#                              installed with apt-get, its manual pages read, a piece of its own
#                              in /etc/pramo-eds/Resources taken, and purged again; each time
#                              the installed pramo-eds runs in an empty folder.
set -euo pipefail
cd "$(dirname "$0")/.."
setting=${1-}
case "$setting" in
  ''|check) ;;
  *) echo "usage: $0 [check]" >&2; exit 2 ;;
esac
scripts/setup.sh dpkg-dev file help2man
scripts/build.sh
rm -f build/pramo-eds_*.deb
(cd build && cpack -G DEB >/dev/null)
package=$(realpath build/pramo-eds_*.deb)
echo "$package"
[ "$setting" = check ] || exit 0

scripts/setup.sh --only lintian man-db
# The default maintainer's mail host, a placeholder (cmake/packaging.cmake), is all it may report.
placeholder='^E: pramo-eds: bogus-mail-host(-in-debian-changelog)? .*pramo-eds@localhost( |$)'
report=$(lintian --pedantic --fail-on none "$package" 2>/dev/null)
echo "lintian --pedantic: ${report:-no tags}"
if problems=$(grep -E '^[EW]: ' <<<"$report" | grep -Ev "$placeholder"); then
  echo "lintian reports errors or warnings:" >&2
  echo "$problems" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the installed programs in the empty folder $work/run-$1; their own folder is $2. Any
# failed step ends the script.
version=$(dpkg-deb -f "$package" Version)
try_installed() {
  local bin=$2
  echo "$1: the installed programs in an empty folder"
  mkdir "$work/run-$1"
  pushd "$work/run-$1" >/dev/null
  [ "$("$bin/pramo-eds" --version)" = "pramo-eds $version" ]
  "$bin/pramo-eds" --ip simulator
  "$bin/pramo-eds" --check Output/Pramo.eds
  [ -f Output/PramoLogo_EnIP_64x64.ico ]
  # The window, as the desktop entry starts it; it runs until stopped.
  local status=0
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" timeout 2 "$bin/pramo-eds-creator" || status=$?
  [ "$status" -eq 124 ]
  popd >/dev/null
}

cmake --install build --prefix "$work/prefix" >/dev/null
try_installed prefix "$work/prefix/bin"

apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$package" >/dev/null
grep -qx 'Exec=pramo-eds-creator' /usr/share/applications/pramo-eds-creator.desktop
try_installed package /usr/bin
for program in pramo-eds pramo-sim pramo-eds-creator; do
  page=$(man -P cat "$program" 2>/dev/null)
  grep -qE "^ +$program +- " <<<"$page" ||
    { echo "package: man $program shows no manual page" >&2; exit 1; }
  for section in SYNOPSIS EXAMPLES FILES 'EXIT STATUS' 'SEE ALSO'; do
    grep -qx "$section" <<<"$page" ||
      { echo "package: man $program has no $section" >&2; exit 1; }
  done
done
# A deployment's own first piece in /etc, where upgrades leave it, comes before the package's;
# the warnings of the package's piece say to put it there.
mkdir "$work/run-etc"
pushd "$work/run-etc" >/dev/null
# Kept whole before grep reads it: grep -q, ending at the first match, would cut the run off
# with SIGPIPE, which pipefail takes for a failure.
warnings=$(pramo-eds --ip simulator 2>&1 >/dev/null)
grep -qF "copy eds_blank.eds to $work/run-etc/Resources and edit it there (for every user of this computer: /etc/pramo-eds/Resources)" <<<"$warnings" ||
  { echo "package: the warnings do not say where an edit of the piece lasts" >&2; exit 1; }
cp /usr/share/pramo-eds/Resources/eds_blank.eds /etc/pramo-eds/Resources/
warnings=$(pramo-eds --ip simulator 2>&1 >/dev/null)
rm /etc/pramo-eds/Resources/eds_blank.eds
popd >/dev/null
if ! grep -q '^/etc/pramo-eds/Resources/eds_blank.eds:' <<<"$warnings" ||
  grep -q 'copy eds_blank.eds' <<<"$warnings"; then
  echo "package: the piece in /etc/pramo-eds/Resources is not taken first:" >&2
  echo "$warnings" >&2
  exit 1
fi
apt-get -o DPkg::Lock::Timeout=600 purge -y -qq pramo-eds >/dev/null
if command -v pramo-eds >/dev/null || [ -e /usr/share/pramo-eds ]; then
  echo "package: pramo-eds is still there after the purge" >&2
  exit 1
fi
echo "package: installed, ran and purged"
