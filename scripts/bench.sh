#!/usr/bin/env bash
# Builds and runs the benchmarks: a generation run against its floor, with and without a delay of
# 1 ms per reply, and the time a run takes to report a dead device, then their summary table.
#   scripts/bench.sh short   a few seconds, for CI
#   scripts/bench.sh full    repeated and interleaved, about a minute (the default)
# Further arguments go to the benchmark program (e.g. --benchmark_filter=BM_Run). The silent host
# case needs root, for a network namespace of its own. BUILD_DIR names the build folder (default:
# build).
set -euo pipefail
cd "$(dirname "$0")/.."
setting=${1-full}
case "$setting" in
  short) flags=(--benchmark_min_time=0.05) ;;
  full) flags=(--benchmark_min_time=1 --benchmark_repetitions=5
               --benchmark_enable_random_interleaving=true) ;;
  *) echo "usage: $0 [short|full] [benchmark options]" >&2; exit 2 ;;
esac
shift $(($# > 0))

tools=()
[ "$(id -u)" -eq 0 ] && tools=(nftables iproute2)  # only root makes the namespace
scripts/setup.sh "${tools[@]}"
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pramo_bench
"$build/bench/pramo_bench" "${flags[@]}" "$@"
