#!/usr/bin/env bash
# Builds the shared code and the realtime driver with clang 22's realtime sanitizer into
# build-rtsan/ (set RTSAN_BUILD_DIR to build elsewhere) and runs every audio-thread scenario under
# it: an allocation, a free, a lock or a blocking call while processBlock runs is reported and
# fails the check. First a control run must be caught allocating, so a silent pass means something.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${RTSAN_BUILD_DIR:-build-rtsan}"
command -v clang++-22 >/dev/null || { echo "FAIL: clang++-22 is missing (run scripts/setup.sh --tests)"; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 -DMISTVALE_SANITIZER=realtime \
    -DMISTVALE_BUILD_TESTS=OFF -DMISTVALE_BUILD_BENCHMARKS=OFF >/dev/null
fi
nice -n 10 cmake --build "$build_dir" --target mistvale_realtime_check --parallel "$(nproc)"

# A symbolizer turns the reports' addresses into function names (clang 22 comes without one).
symbolizer="$(command -v llvm-symbolizer-22 || command -v llvm-symbolizer || true)"
export RTSAN_SYMBOLIZER_PATH="$symbolizer"
driver="$build_dir/mistvale_realtime_check"
log="$build_dir/realtime-check.log"

if control="$("$driver" --control 2>&1)" || ! grep -q "RealtimeSanitizer" <<<"$control"; then
  echo "$control"
  echo "FAIL: the realtime sanitizer let an allocation inside processBlock pass"
  exit 1
fi
echo "control: a play head that allocates inside processBlock was caught"

# Report every distinct violation rather than stop at the first.
status=0
RTSAN_OPTIONS=halt_on_error=false:suppress_equal_stacks=true "$driver" >"$log" 2>&1 || status=$?
cat "$log"
if grep -q "RealtimeSanitizer" "$log" || [ "$status" -ne 0 ]; then
  echo "FAIL: the audio thread allocated, locked or blocked (see above)"
  exit 1
fi
echo "PASS: no allocation, lock or blocking call in processBlock in any scenario"
