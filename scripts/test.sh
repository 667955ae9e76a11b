#!/usr/bin/env bash
# Builds everything and runs the tests, then says which were skipped and why: a test that needs
# what this machine does not give (a mount namespace, a name for loopback) skips once tried.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
scripts/scanner.sh  # the adapter's test peer
ctest --test-dir build --output-on-failure -j "${JOBS:-$(nproc)}"
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /: Skipped$/ { getline; reasons = reasons "  " name ": " $0 "\n"; ++skipped }
     END { printf "%d tests skipped%s\n%s", skipped, skipped ? ":" : "", reasons }' \
  build/Testing/Temporary/LastTest.log
