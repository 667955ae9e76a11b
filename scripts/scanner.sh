#!/usr/bin/env bash
# Installs the EtherNet/IP scanner that the adapter's tests drive as their peer, npm's
# st-ethernet-ip, into build/scanner unless it is there; Node.js and npm from Debian when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
version=2.7.5
dir=build/scanner
[ -f "$dir/node_modules/st-ethernet-ip/package.json" ] &&
  grep -q "\"version\": \"$version\"" "$dir/node_modules/st-ethernet-ip/package.json" && exit 0
command -v npm >/dev/null || scripts/setup.sh --only nodejs npm
mkdir -p "$dir"
npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
  "st-ethernet-ip@$version" >/dev/null
