#!/usr/bin/env bash
# Builds the shared code and the three-thread driver with ThreadSanitizer into build-tsan/ (set
# TSAN_BUILD_DIR to build elsewhere) and runs it for MISTVALE_THREAD_SECONDS (10 by default):
# the message thread changes parameters and loads states while processBlock runs and the feed is
# read. Any report fails the check; tests/threads/tsan.supp lists what is suppressed, and why.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${TSAN_BUILD_DIR:-build-tsan}"
command -v clang++-14 >/dev/null || { echo "FAIL: clang++-14 is missing (run scripts/setup.sh --tests)"; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DMISTVALE_SANITIZER=thread \
    -DMISTVALE_BUILD_TESTS=OFF -DMISTVALE_BUILD_BENCHMARKS=OFF >/dev/null
fi
nice -n 10 cmake --build "$build_dir" --target mistvale_thread_check --parallel "$(nproc)"

export PATH="/usr/lib/llvm-14/bin:$PATH"
log="$build_dir/thread-check.log"
driver="$build_dir/mistvale_thread_check"

if control="$(TSAN_OPTIONS=halt_on_error=0 "$driver" --control 2>&1)" || ! grep -q "data race" <<<"$control"; then
  echo "$control"
  echo "FAIL: ThreadSanitizer missed a plain data race"
  exit 1
fi
echo "control: a plain data race was reported"
status=0
TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$PWD/tests/threads/tsan.supp" \
  "$driver" >"$log" 2>&1 || status=$?
cat "$log"
if grep -q "ThreadSanitizer" "$log" || [ "$status" -ne 0 ]; then
  echo "FAIL: ThreadSanitizer reported a problem (see above)"
  exit 1
fi
echo "PASS: no ThreadSanitizer report"
