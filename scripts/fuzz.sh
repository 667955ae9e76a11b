#!/usr/bin/env bash
# Builds the whole tree with clang, AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# instrumentation in build-fuzz (or the folder given); runs the unit tests there, all but the
# soak, then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
# The installed clang (clang, else the newest clang-N), and the sanitizer runtimes of its version.
cc=$(command -v clang || compgen -c clang- | grep -x 'clang-[0-9]*' | sort -t- -k2 -n | tail -1 || true)
if [ -z "$cc" ]; then
  scripts/setup.sh clang
  cc=clang
fi
version=$("$cc" -dumpversion)
scripts/setup.sh "libclang-rt-${version%%.*}-dev"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=$cc CXX=${cc/clang/clang++} scripts/build.sh "$build" -DPRAMO_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
# The adapter's tests against a real scanner run under the sanitizers too.
scripts/scanner.sh "$build" || echo "scripts/fuzz.sh: the scanner tests will skip; the others run" >&2
ctest --test-dir "$build" -LE 'soak|fuzz' -j "${JOBS:-$(nproc)}" --output-on-failure
ctest --test-dir "$build" -L fuzz -j 3 --output-on-failure
