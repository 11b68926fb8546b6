#!/usr/bin/env bash
# Compares the whole-processor benchmarks of two or more build folders on this machine, in one run:
# the builds take turns (ROUNDS rounds of 3 repetitions each), so a slow spell of a shared machine
# falls on all of them, and the median and the minimum of every scenario's ns per frame are printed
# (a counter of a thousand or more, which the benchmark prints as 1.2k, counts as 1200).
#   bench/bench-compare.sh [--rounds N] [--filter REGEX] BUILD_DIR BUILD_DIR...
# e.g. a build of the previous commit against today's:  bench/bench-compare.sh ../old/build build
set -euo pipefail

rounds=4
filter='^Processor/'
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --filter) filter="$2"; shift 2 ;;
    -*) echo "usage: $0 [--rounds N] [--filter REGEX] BUILD_DIR BUILD_DIR..." >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--rounds N] [--filter REGEX] BUILD_DIR BUILD_DIR..." >&2; exit 2; }
for dir in "$@"; do
  [ -x "$dir/bench/mistvale_bench" ] || { echo "bench-compare: $dir/bench/mistvale_bench is missing (build the mistvale_bench target)" >&2; exit 2; }
done

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds" >&2
  for dir in "$@"; do
    "$dir/bench/mistvale_bench" --benchmark_filter="$filter" --benchmark_repetitions=3 2>/dev/null \
      | awk -v build="$dir" '$1 !~ /_(mean|median|stddev|cv|min)$/ && match ($0, /ns\/frame=[0-9.]+[kMG]?/) {
                               value = substr ($0, RSTART + 9, RLENGTH - 9)
                               scale = value ~ /k$/ ? 1e3 : value ~ /M$/ ? 1e6 : value ~ /G$/ ? 1e9 : 1
                               print build, $1, (value + 0) * scale }' >>"$results"
  done
done

# Median and minimum per build and scenario.
sort -k1,1 -k2,2 -k3,3g "$results" | awk '
  function flush () { if (n) printf "%-40s %-34s median %8.1f   min %8.1f ns/frame\n", key1, key2,
                               (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2), v[1] }
  { if ($1 != key1 || $2 != key2) { flush(); key1 = $1; key2 = $2; n = 0 } v[++n] = $3 }
  END { flush() }'
