#!/usr/bin/env bash
# Writes docs/channels.md, the channel table, from the signal tables in the code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --target write_channels >/dev/null
build/write_channels >docs/channels.md.part
mv docs/channels.md.part docs/channels.md
echo "Wrote docs/channels.md"
