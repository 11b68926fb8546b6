#!/usr/bin/env bash
# Builds the saved-state fuzzer with clang 14 (libFuzzer, AddressSanitizer, UBSan) into build-fuzz/
# (set FUZZ_BUILD_DIR to build elsewhere) and runs it from the seed corpus in fuzz/corpus for
# FUZZ_SECONDS (60 by default). Any crash, sanitizer report, failed check, input taking over 10 s
# or allocation over 64 MB fails the run and leaves the input in the build folder.
# A long run by hand: FUZZ_SECONDS=3600 scripts/test-fuzz.sh (FUZZ_ARGS passes more libFuzzer
# options, e.g. FUZZ_ARGS="-len_control=0 -jobs=2 -workers=2" to reach the size limit sooner).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
command -v clang++-14 >/dev/null || { echo "FAIL: clang++-14 is missing (run scripts/setup.sh --tests)"; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DMISTVALE_SANITIZER=fuzz \
    -DMISTVALE_BUILD_TESTS=OFF -DMISTVALE_BUILD_BENCHMARKS=OFF >/dev/null
fi
nice -n 10 cmake --build "$build_dir" --target mistvale_state_fuzzer --parallel "$(nproc)"

# New inputs the fuzzer finds go to the build folder's corpus; the committed seeds stay as they are.
mkdir -p "$build_dir/corpus"
export PATH="/usr/lib/llvm-14/bin:$PATH"
nice -n 10 "$build_dir/mistvale_state_fuzzer" ${FUZZ_ARGS:-} -dict=fuzz/state.dict -max_total_time="$seconds" -max_len=70000 \
  -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 -artifact_prefix="$build_dir/" \
  "$build_dir/corpus" fuzz/corpus
echo "PASS: ${seconds} s of fuzzing found nothing"
