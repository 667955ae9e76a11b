#!/usr/bin/env bash
# Builds everything and runs the tests, then says which were skipped and why: a test that needs
# what this machine does not give (a mount namespace, a name for loopback) skips once tried.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# The adapter's test peer; without it the scanner tests skip with the reason, and the rest run.
scripts/scanner.sh || echo "scripts/test.sh: the scanner tests will skip; the others run" >&2
ctest --test-dir build --output-on-failure -j "${JOBS:-$(nproc)}"
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /: Skipped$/ { getline; reasons = reasons "  " name ": " $0 "\n"; ++skipped }
     END { printf "%d tests skipped%s\n%s", skipped, skipped ? ":" : "", reasons }' \
  build/Testing/Temporary/LastTest.log
