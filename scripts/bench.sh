#!/usr/bin/env bash
# Builds and runs the benchmarks: a generation run against its floor, with and without a delay of
# 1 ms per reply, and the time a run takes to report a dead device, then their summary table;
# then pramo-eds as a whole process against its floor, bench/floor.c, the two alternating run
# by run, each run timed by hyperfine, against a pramo-sim on loopback that answers at once and
# one that answers after 1 ms; then the instructions a byte that checking the run's file takes
# (eds::check, as the run's self-check does), counted by callgrind.
#   scripts/bench.sh short   some seconds, for CI; fails when an in-process figure is above twice
#                            its target, a whole process above 1.35 times its floor on loopback
#                            or 1.10 times it after 1 ms
#   scripts/bench.sh full    repeated and interleaved, some minutes (the default); a figure
#                            above its target is reported as MISSED
# Either fails when checking the file takes more than 16 instructions a byte (its target: 10).
# Further arguments go to the benchmark program (e.g. --benchmark_filter=BM_Run). The silent host
# case needs root, for a network namespace of its own. BUILD_DIR names the build folder (default:
# build).
set -euo pipefail
cd "$(dirname "$0")/.."
setting=${1-full}
case "$setting" in
  short) flags=(--benchmark_min_time=0.05 --bound=2); pairs=100
         loopbackBound=1.35; delayedBound=1.10 ;;
  full) flags=(--benchmark_min_time=1 --benchmark_repetitions=5
               --benchmark_enable_random_interleaving=true); pairs=1500
        loopbackBound=0; delayedBound=0 ;;
  *) echo "usage: $0 [short|full] [benchmark options]" >&2; exit 2 ;;
esac
shift $(($# > 0))

tools=()
[ "$(id -u)" -eq 0 ] && tools=(nftables iproute2)  # only root makes the namespace
scripts/setup.sh hyperfine valgrind "${tools[@]}"
build=${BUILD_DIR:-build}
scripts/build.sh "$build" --target pramo_bench pramo_floor pramo-eds pramo-eds-static pramo-sim
failed=0
"$build/bench/pramo_bench" "${flags[@]}" "$@" || failed=1

# Whole processes: pramo-eds, as every install ships it, and pramo-eds-static, the same program
# linked wholly statically, against their floor, bench/floor.c, the same work at the least cost
# (the identity asked, the round trips, the file of before kept, the new one written once,
# flushed and renamed), against one pramo-sim on ephemeral loopback ports, once answering at
# once and once after 1 ms; one run of each in turn, so that load from other work, which drifts
# over seconds, hits all alike, which in long turns of one command each it does not.
work=$(mktemp -d)
sims=()
trap 'for s in ${sims[@]+"${sims[@]}"}; do kill "$s"; done; rm -rf "$work"' EXIT
cp -r Resources "$work/"
# The three programs timed as the package installs them: dpkg writes a file 32 KiB at a time, the
# linker and `cmake -E copy` 4 KiB at a time, and the page cache keeps the file in pieces of that
# size, which in 4 KiB pieces costs the start of pramo-eds some 80 us more; the floor's 30 kB
# hardly differ.
mkdir "$work/bin"
for program in pramo-eds pramo-eds-static bench/pramo_floor; do
  dd if="$build/$program" of="$work/bin/${program##*/}" bs=32K status=none
  chmod +x "$work/bin/${program##*/}"
done
eds=$work/bin/pramo-eds
static=$work/bin/pramo-eds-static
floor=$work/bin/pramo_floor
simulator=$(realpath "$build/pramo-sim")
phased=$(realpath -m "$build-phases")  # pramo-eds with its phase marks, built below
root=$PWD
cd "$work"
# A figure's verdict against its target, and with a bound FAILED past it.
verdict='function verdict(value, target, bound) {
  return value <= target ? "met" : (bound > 0 && value > bound) ? "FAILED" : "MISSED"
}'
# The median of the values t[k, 1] to t[k, n[k]].
median='
function median(k,   i, j, v, c) {
  c = n[k]
  for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++)
    if (t[k, j] < t[k, i]) { v = t[k, i]; t[k, i] = t[k, j]; t[k, j] = v }
  return c % 2 ? t[k, (c + 1) / 2] : (t[k, c / 2] + t[k, c / 2 + 1]) / 2
}'
# whole NAME DELAY_MS TARGET BOUND: the medians of each program and of the floor against a
# pramo-sim that answers after DELAY_MS, and their ratios against TARGET (BOUND 0: none).
whole() {
  local out="sim$2.out"
  "$simulator" --listen 127.0.0.1:0 --enip 127.0.0.1:0 --io-port 0 --delay "$2" >"$out" &
  sims+=($!)
  for _ in $(seq 100); do grep -q '^EtherNet/IP on ' "$out" && break; sleep 0.05; done
  address=$(sed -n 's/^listening on //p' "$out")  # kept for the phases below
  enip=$(sed -n 's/^EtherNet\/IP on [^,]*:\([0-9]*\).*/\1/p' "$out")
  "$eds" --ip "$address" --enip-port "$enip" >/dev/null 2>"run.err" || { cat run.err >&2; return 1; }
  cp Output/Pramo.eds reference.eds
  local turn=("$eds --ip $address --enip-port $enip" "$static --ip $address --enip-port $enip"
              "$floor ${address%:*} ${address##*:} $enip reference.eds")
  hyperfine -N --style none --warmup 20 --runs 20 "${turn[@]}" >/dev/null 2>&1  # caches, clock
  local commands=()
  for _ in $(seq "$pairs"); do commands+=("${turn[@]}"); done
  # Its warnings of single runs and outliers are left out; the medians stand up to them.
  hyperfine -N --style none --runs 1 --export-csv times.csv "${commands[@]}" \
    >/dev/null 2>hyperfine.err || { cat hyperfine.err >&2; return 1; }
  cmp -s Output/Pramo.eds reference.eds || { echo "pramo-eds-static wrote another file" >&2; return 1; }
  cmp -s Output/floor.eds reference.eds || { echo "the floor wrote another file" >&2; return 1; }
  awk -F, -v name="$1" -v target="$3" -v bound="$4" "$verdict$median"'
    NR > 1 {
      sort = ($1 ~ /pramo_floor/) ? "floor" : ($1 ~ /pramo-eds-static/) ? "static" : "run"
      t[sort, ++n[sort]] = $4 * 1e3
    }
    function row(label, time, floor,   v) {
      v = verdict(time / floor, target, bound)
      printf "%-48s %12s %12s %7.3f %5s %4.2f  %s\n", label, sprintf("%.3f ms", time),
             sprintf("%.3f ms", floor), time / floor, "<=", target, v
      return v == "FAILED"
    }
    END {
      floor = median("floor")
      exit row(name, median("run"), floor) + row(name ", static", median("static"), floor) > 0
    }' times.csv
}
whole "whole process, loopback pramo-sim" 0 1.20 "$loopbackBound" || failed=1
loopback=("--ip" "$address" "--enip-port" "$enip")
whole "whole process, pramo-sim answering after 1 ms" 1 1.03 "$delayedBound" || failed=1

# Where a run against the loopback pramo-sim spends its time: pramo-eds built with its phase
# marks, the medians of each phase over many runs, in microseconds. The time before main and
# after the last mark (loading, starting, ending the process) is the rest of the whole process.
echo "phases of a run, loopback pramo-sim (median us; PRAMO_PHASES build):"
"$root/scripts/build.sh" "$phased" -DPRAMO_PHASES=ON -DBUILD_TESTING=OFF --target pramo-eds \
  >/dev/null
for _ in $(seq "$((pairs / 5))"); do
  "$phased/pramo-eds" "${loopback[@]}" 2>&1 >/dev/null | grep '^phase'
done | awk -F'\t' "$median"'
  { if (!($2 in n)) order[++m] = $2; t[$2, ++n[$2]] = $3 }
  END { for (i = 1; i <= m; i++) { x = median(order[i]); sum += x; printf "  %-36s %8.1f\n", order[i], x }
        printf "  %-36s %8.1f\n", "sum of the phases", sum }'

# The check of the run's file, in instructions a byte: callgrind counts those inside eds::check
# alone (its reading of the file, text_file::read, apart), which a machine's load does not change.
valgrind --tool=callgrind --callgrind-out-file=check.out --toggle-collect='eds::check(*' \
  "$eds" --check reference.eds >/dev/null 2>valgrind.err || { cat valgrind.err >&2; exit 1; }
instructions=$(sed -n 's/^summary: //p' check.out)
bytes=$(stat -c %s reference.eds)
awk -v i="$instructions" -v b="$bytes" "$verdict"'BEGIN {
  v = verdict(i / b, 10, 16)
  printf "%-48s %12s %12s %7.2f %5s %4.1f  %s\n", "check of the run'"'"'s file, instructions a byte",
         i, b " bytes", i / b, "<=", 10, v
  exit v == "FAILED"
}' || failed=1
exit "$failed"
