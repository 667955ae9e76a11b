#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz (or the folder given) and runs each for a bounded time.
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
CC=$cc CXX=${cc/clang/clang++} cmake -S . -B "$build" -DPRAMO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz
ctest --test-dir "$build" -L fuzz -j 3 --output-on-failure
