#!/usr/bin/env bash
# Sets up the machine with everything the tests need, builds everything, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests
# A build folder that scripts/run.sh made has no tests yet: they are switched on, keeping what is built.
bash scripts/build.sh -DMISTVALE_BUILD_TESTS=ON -DMISTVALE_BUILD_BENCHMARKS=ON

# The sanitizer checks build folders of their own (build-rtsan, build-tsan, build-fuzz). They run
# first, so that ctest's summary is the last thing printed; a failure still fails the whole run.
failed=()
for check in test-realtime-sanitizer.sh test-thread-sanitizer.sh test-fuzz.sh; do
  echo "== $check"
  bash "scripts/$check" || failed+=("$check")
done
[ ${#failed[@]} -eq 0 ] || echo "FAILED: ${failed[*]}"

cd "${BUILD_DIR:-build}"
status=0
ctest --output-on-failure --parallel "$(nproc)" || status=$?
[ ${#failed[@]} -eq 0 ] || { echo "FAILED before ctest: ${failed[*]}"; status=1; }
exit "$status"
