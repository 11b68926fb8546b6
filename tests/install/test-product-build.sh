#!/usr/bin/env bash
# What scripts/run.sh builds must not need what only the tests need: a folder configured without
# the tests and benchmarks, with CMake told that GoogleTest and Google Benchmark cannot be found,
# configures, and building the product (the target mistvale_product) compiles and links nothing of
# them, nor mistvale-host. Nothing is built: ninja lists the commands it would run.
# Usage: test-product-build.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source_dir="${1:?usage: $0 SOURCE_DIR WORK_DIR}"
work="${2:?}/product-build"
command -v ninja >/dev/null || { echo "FAIL: ninja is missing (run scripts/setup.sh)"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
if ! timeout 300 cmake -S "$source_dir" -B "$work/folder" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMISTVALE_BUILD_TESTS=OFF -DMISTVALE_BUILD_BENCHMARKS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" 2>&1; then
  echo "FAIL: the product does not configure without the test packages"; tail -n 30 "$work/configure.log"; exit 1
fi

timeout 120 ninja -C "$work/folder" -t commands mistvale_product >"$work/commands.txt"
grep -q 'mistvale-cli' "$work/commands.txt" && grep -q 'Mistvale_Standalone\|Standalone/Mistvale' "$work/commands.txt" \
  || { echo "FAIL: mistvale_product builds neither the app nor mistvale-cli"; exit 1; }
test_only="$(grep -oE -- '-lgtest[a-z_]*|libgtest[a-z_]*\.a|-lbenchmark[a-z_]*|libbenchmark[a-z_]*\.a|gtest/gtest\.h|mistvale-host[^ ]*' \
  "$work/commands.txt" | sort -u || true)"
if [ -n "$test_only" ]; then
  echo "FAIL: building the product uses what only the tests need: $test_only"; exit 1
fi
echo "PASS: the product configures and builds ($(wc -l <"$work/commands.txt") commands) without the test packages"
