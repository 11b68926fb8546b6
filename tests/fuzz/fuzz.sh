#!/usr/bin/env bash
# Runs one fuzzer of the fuzz build for FUZZ_SECONDS (60 by default) from its seeds; ctest runs it
# (the fuzz preset: `cmake --workflow --preset fuzz`). Any crash, sanitizer report, failed check,
# input taking over 10 s or memory over the limits fails the run and leaves the input in the build
# folder; new inputs the fuzzer finds go to the build folder's corpus, the committed seeds stay as
# they are. A long run by hand: FUZZ_SECONDS=3600 ctest --preset fuzz -R sound (FUZZ_ARGS passes
# more libFuzzer options, e.g. FUZZ_ARGS="-jobs=2 -workers=2").
# Usage: fuzz.sh state|sound FUZZER BUILD_DIR [SEEDS]
set -euo pipefail

kind="${1:?usage: $0 state|sound FUZZER BUILD_DIR [SEEDS]}"
fuzzer="${2:?}"
build_dir="${3:?}"
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${FUZZ_SECONDS:-60}"
corpus="$build_dir/corpus-$kind"
mkdir -p "$corpus"
export PATH="/usr/lib/llvm-14/bin:$PATH"

case "$kind" in
  state)
    nice -n 10 "$fuzzer" ${FUZZ_ARGS:-} -dict="$here/state.dict" -max_total_time="$seconds" -max_len=70000 \
      -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 -artifact_prefix="$build_dir/state-" \
      "$corpus" "$here/corpus"
    ;;
  sound)
    seeds="${4:?usage: $0 sound FUZZER BUILD_DIR SEEDS}"
    # The reader allocates a block's worth of samples; the decoders a few buffers of their own.
    # The MP3 decoder writes a line to stderr for every damaged frame (gigabytes in an hour, and a
    # run blocked writing them looks like a hang): the fuzzed code's stderr is closed; libFuzzer's
    # and the sanitizers' reports still come through.
    LSAN_OPTIONS="suppressions=$here/sound.supp:print_suppressions=0" \
      nice -n 10 "$fuzzer" ${FUZZ_ARGS:-} -close_fd_mask=2 -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$build_dir/sound-" "$corpus" "$seeds" \
      "$here/sound-corpus"
    ;;
  *) echo "FAIL: unknown fuzzer $kind (state or sound)"; exit 1 ;;
esac
echo "PASS: $seconds s of the $kind fuzzer found nothing"
