#!/usr/bin/env bash
# Installs the EtherNet/IP scanner that the adapter's tests drive as their peer, npm's
# st-ethernet-ip, into BUILD_DIR/scanner (scripts/scanner.sh [BUILD_DIR], default build) unless it
# is there; Node.js and npm from Debian when missing. Without it (no npm registry in reach, say)
# it fails with the reason, which it also leaves in BUILD_DIR/scanner/unavailable for the scanner
# tests to skip with.
set -euo pipefail
cd "$(dirname "$0")/.."
version=2.7.5
dir=${1:-build}/scanner
[ -f "$dir/node_modules/st-ethernet-ip/package.json" ] &&
  grep -q "\"version\": \"$version\"" "$dir/node_modules/st-ethernet-ip/package.json" &&
  rm -f "$dir/unavailable" && exit 0
mkdir -p "$dir"
unavailable() {
  echo "$1" >"$dir/unavailable"
  echo "scripts/scanner.sh: $1" >&2
  exit 1
}
command -v npm >/dev/null || scripts/setup.sh --only nodejs npm ||
  unavailable "Node.js and npm could not be installed"
# Few and short retries: a registry out of reach is said within seconds, not minutes.
if ! log=$(npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
  --fetch-retries=1 --fetch-retry-mintimeout=1000 --fetch-retry-maxtimeout=3000 \
  "st-ethernet-ip@$version" 2>&1 >/dev/null); then
  reason=$(printf '%s\n' "$log" | grep -m1 -E 'npm (ERR!|error) (code|errno|network|request)' ||
    printf '%s\n' "$log" | head -1)
  unavailable "npm could not install st-ethernet-ip@$version (${reason:-no reason given})"
fi
rm -f "$dir/unavailable"
