#!/usr/bin/env bash
# Builds the tool and writes Output/Pramo.eds from the embedded simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
build/pramo-eds --ip simulator
