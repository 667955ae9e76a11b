#!/usr/bin/env bash
# Writes docs/channels.md, the channel table, from the signal tables in the code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --target write_channels >/dev/null
# Written whole in build/ first, so that a failure leaves neither half a table nor a stray file
# in docs/.
build/write_channels >build/channels.md
mv build/channels.md docs/channels.md
echo "Wrote docs/channels.md"
