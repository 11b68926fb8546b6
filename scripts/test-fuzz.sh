#!/usr/bin/env bash
# Builds the fuzzers with clang 14 (libFuzzer, AddressSanitizer, UBSan) into build-fuzz/ (set
# FUZZ_BUILD_DIR to build elsewhere) and runs each for FUZZ_SECONDS (60 by default):
# - the saved-state fuzzer, from the seed corpus in fuzz/corpus;
# - the sound-file fuzzer, from small valid files of every format it reads, written by the build.
# Any crash, sanitizer report, failed check, input taking over 10 s or memory over its limit fails
# the run and leaves the input in the build folder.
# Long runs by hand: FUZZ_SECONDS=3600 scripts/test-fuzz.sh, or one of them with FUZZERS=sound (or
# state); FUZZ_ARGS passes more libFuzzer options, e.g. FUZZ_ARGS="-jobs=2 -workers=2".
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
fuzzers="${FUZZERS:-state sound}"
command -v clang++-14 >/dev/null || { echo "FAIL: clang++-14 is missing (run scripts/setup.sh --tests)"; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DMISTVALE_SANITIZER=fuzz \
    -DMISTVALE_BUILD_TESTS=OFF -DMISTVALE_BUILD_BENCHMARKS=OFF >/dev/null
fi
nice -n 10 cmake --build "$build_dir" --target mistvale_state_fuzzer mistvale_sound_fuzzer mistvale_make_sound_seeds \
  --parallel "$(nproc)"

export PATH="/usr/lib/llvm-14/bin:$PATH"
# New inputs the fuzzers find go to the build folder's corpora; the committed seeds stay as they are.
for fuzzer in $fuzzers; do
  echo "== $fuzzer fuzzer, $seconds s"
  corpus="$build_dir/corpus-$fuzzer"
  mkdir -p "$corpus"
  case "$fuzzer" in
    state)
      nice -n 10 "$build_dir/mistvale_state_fuzzer" ${FUZZ_ARGS:-} -dict=fuzz/state.dict -max_total_time="$seconds" \
        -max_len=70000 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 \
        -artifact_prefix="$build_dir/state-" "$corpus" fuzz/corpus
      ;;
    sound)
      seeds="$build_dir/sound-seeds"
      rm -rf "$seeds" && mkdir -p "$seeds"
      "$build_dir/mistvale_make_sound_seeds" "$seeds"
      # The reader allocates a block's worth of samples; the decoders a few buffers of their own.
      LSAN_OPTIONS="suppressions=$PWD/fuzz/sound.supp:print_suppressions=0" \
      nice -n 10 "$build_dir/mistvale_sound_fuzzer" ${FUZZ_ARGS:-} -max_total_time="$seconds" -max_len=65536 \
        -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1 \
        -artifact_prefix="$build_dir/sound-" "$corpus" "$seeds"
      ;;
    *) echo "FAIL: unknown fuzzer $fuzzer (state or sound)"; exit 1 ;;
  esac
done
echo "PASS: ${seconds} s of fuzzing each ($fuzzers) found nothing"
