#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks, then prints the median of each as a table: CPU time per
# stereo frame at 48 kHz and how many times faster than real time, per scenario and per stage.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=Processor).
# The full results, every repetition included, are written to build/bench/results.json (the
# processor), build/bench/stage-results.json (the stages, a binary of the engine library alone) and
# build/bench/app-results.json (the app's file player, run once).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests >/dev/null

build_dir="${BUILD_DIR:-build}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release
else
  # A folder that scripts/run.sh made has no benchmarks yet.
  cmake -S . -B "$build_dir" -DMISTVALE_BUILD_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build_dir" --target mistvale_bench mistvale_engine_bench mistvale_app_bench --parallel "$(nproc)"

repetitions="${BENCH_REPETITIONS:-5}"
for run in "mistvale_bench results" "mistvale_engine_bench stage-results"; do
  read -r binary results <<<"$run"
  # A filter may leave one of the two binaries with nothing to run.
  "$build_dir/bench/$binary" --benchmark_list_tests "$@" 2>/dev/null | grep -q . || continue
  "$build_dir/bench/$binary" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$build_dir/bench/$results.json" \
    --benchmark_out_format=json \
    "$@" | grep -E '^(Benchmark|-{10,}|Run on|CPU Caches|Load Average)|_median' \
         | sed -E 's/_median//'
done

# The app's file player through a two-hour file, once (it streams the whole file): its memory growth
# and how many times faster than real time it streams.
if "$build_dir/bench/mistvale_app_bench" --benchmark_list_tests "$@" 2>/dev/null | grep -q .; then
  "$build_dir/bench/mistvale_app_bench" --benchmark_out="$build_dir/bench/app-results.json" \
    --benchmark_out_format=json "$@" | grep -E '^(Benchmark|-{10,}|Player)'
fi
