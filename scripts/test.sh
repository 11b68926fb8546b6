#!/usr/bin/env bash
# Sets up the machine with everything the tests need, builds everything, and runs every test: the
# sanitizer checks (each a workflow preset of CMakePresets.json in a build folder of its own:
# build-rtsan, build-tsan, build-fuzz), then the main build's tests in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests
# A build folder that scripts/run.sh made has no tests yet: they are switched on, keeping what is built.
bash scripts/build.sh -DMISTVALE_BUILD_TESTS=ON -DMISTVALE_BUILD_BENCHMARKS=ON

# The sanitizer checks run first, so that ctest's summary of the main tests is the last thing
# printed; a failure still fails the whole run.
failed=()
for preset in rtsan tsan fuzz; do
  echo "== $preset"
  nice -n 10 cmake --workflow --preset "$preset" || failed+=("$preset")
done
[ ${#failed[@]} -eq 0 ] || echo "FAILED: ${failed[*]}"

cd "${BUILD_DIR:-build}"
status=0
ctest --output-on-failure --parallel "$(nproc)" || status=$?
[ ${#failed[@]} -eq 0 ] || { echo "FAILED before ctest: ${failed[*]}"; status=1; }
exit "$status"
