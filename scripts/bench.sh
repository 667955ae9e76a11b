#!/usr/bin/env bash
# Builds and runs the benchmarks: a generation run against its floor, with and without a delay of
# 1 ms per reply, and the time a run takes to report a dead device, then their summary table;
# then pramo-eds as a whole process against its floor, bench/floor.c, the two alternating run
# by run, each run timed by hyperfine; then the instructions a byte that checking the run's file
# takes (eds::check, as the run's self-check does), counted by callgrind.
#   scripts/bench.sh short   a few seconds, for CI; fails when a figure is above twice its target
#   scripts/bench.sh full    repeated and interleaved, about a minute (the default); a figure
#                            above its target is reported as MISSED
# Either fails when checking the file takes more than 25 instructions a byte.
# Further arguments go to the benchmark program (e.g. --benchmark_filter=BM_Run). The silent host
# case needs root, for a network namespace of its own. BUILD_DIR names the build folder (default:
# build).
set -euo pipefail
cd "$(dirname "$0")/.."
setting=${1-full}
case "$setting" in
  short) bound=2; flags=(--benchmark_min_time=0.05 "--bound=$bound"); pairs=100 ;;
  full) flags=(--benchmark_min_time=1 --benchmark_repetitions=5
               --benchmark_enable_random_interleaving=true); pairs=1500; bound=0 ;;
  *) echo "usage: $0 [short|full] [benchmark options]" >&2; exit 2 ;;
esac
shift $(($# > 0))

tools=()
[ "$(id -u)" -eq 0 ] && tools=(nftables iproute2)  # only root makes the namespace
scripts/setup.sh hyperfine valgrind "${tools[@]}"
build=${BUILD_DIR:-build}
scripts/build.sh "$build" --target pramo_bench pramo_floor pramo-eds pramo-sim
failed=0
"$build/bench/pramo_bench" "${flags[@]}" "$@" || failed=1

# Whole processes: pramo-eds and its floor against one pramo-sim on an ephemeral loopback port,
# which also answers pramo-eds's identity question on another (the floor asks none, as a run asks
# it beside the reads and so should cost no time), one run of each in turn, so that load from
# other work, which drifts over seconds, hits both alike, which in long turns of one command each
# it does not.
work=$(mktemp -d)
sim=
trap '[ -z "$sim" ] || kill "$sim"; rm -rf "$work"' EXIT
cp -r Resources "$work/"
eds=$(realpath "$build/pramo-eds")
floor=$(realpath "$build/bench/pramo_floor")
"$build/pramo-sim" --listen 127.0.0.1:0 --enip 127.0.0.1:0 --io-port 0 >"$work/sim.out" &
sim=$!
for _ in $(seq 100); do grep -q '^EtherNet/IP on ' "$work/sim.out" && break; sleep 0.05; done
address=$(sed -n 's/^listening on //p' "$work/sim.out")
enip=$(sed -n 's/^EtherNet\/IP on [^,]*:\([0-9]*\).*/\1/p' "$work/sim.out")
cd "$work"
"$eds" --ip "$address" --enip-port "$enip" >/dev/null
cp Output/Pramo.eds reference.eds
pair=("$eds --ip $address --enip-port $enip" "$floor ${address%:*} ${address##*:} reference.eds")
hyperfine -N --style none --warmup 20 --runs 20 "${pair[@]}" >/dev/null 2>&1  # caches, CPU clock
commands=()
for _ in $(seq "$pairs"); do commands+=("${pair[@]}"); done
# Its warnings of single runs and outliers are left out; the medians stand up to them.
hyperfine -N --style none --runs 1 --export-csv times.csv "${commands[@]}" \
  >/dev/null 2>hyperfine.err || { cat hyperfine.err >&2; exit 1; }
cmp -s Output/floor.eds reference.eds || { echo "the floor wrote another file" >&2; exit 1; }
# A figure's verdict against its target, and with a bound (twice the target in the short setting)
# FAILED past it.
verdict='function verdict(value, target, bound) {
  return value <= target ? "met" : (bound > 0 && value > bound * target) ? "FAILED" : "MISSED"
}'
# The median of each command's runs, in ms.
awk -F, -v bound="$bound" "$verdict"'
  NR > 1 { sort = ($1 ~ /pramo_floor/) ? "floor" : "run"; t[sort, ++n[sort]] = $4 * 1e3 }
  function median(sort,   i, j, v, m) {
    m = n[sort]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++)
      if (t[sort, j] < t[sort, i]) { v = t[sort, i]; t[sort, i] = t[sort, j]; t[sort, j] = v }
    return m % 2 ? t[sort, (m + 1) / 2] : (t[sort, m / 2] + t[sort, m / 2 + 1]) / 2
  }
  END {
    run = median("run"); floor = median("floor")
    v = verdict(run / floor, 1.10, bound)
    printf "%-48s %12s %12s %7.3f %5s %4.2f  %s\n", "whole process, loopback pramo-sim",
           sprintf("%.3f ms", run), sprintf("%.3f ms", floor), run / floor, "<=", 1.10, v
    exit v == "FAILED"
  }' times.csv || failed=1

# The check of the run's file, in instructions a byte: callgrind counts those inside eds::check
# alone (its reading of the file, text_file::read, apart), which a machine's load does not change.
valgrind --tool=callgrind --callgrind-out-file=check.out --toggle-collect='eds::check(*' \
  "$eds" --check reference.eds >/dev/null 2>valgrind.err || { cat valgrind.err >&2; exit 1; }
instructions=$(sed -n 's/^summary: //p' check.out)
bytes=$(stat -c %s reference.eds)
awk -v i="$instructions" -v b="$bytes" "$verdict"'BEGIN {
  v = verdict(i / b, 25, 1)
  printf "%-48s %12s %12s %7.2f %5s %4.1f  %s\n", "check of the run'"'"'s file, instructions a byte",
         i, b " bytes", i / b, "<=", 25, v
  exit v == "FAILED"
}' || failed=1
exit "$failed"
