#!/usr/bin/env bash
# Configures and builds into build/ (set BUILD_DIR to build elsewhere).
#   scripts/build.sh [CMAKE_ARGS...]            everything the build folder is configured for; a new
#                                               folder gets the tests and benchmarks too
#   scripts/build.sh --product [CMAKE_ARGS...]  only the app, mistvale-cli, the plug-ins and the files
#                                               installed with them; a new folder is configured
#                                               without the tests and benchmarks, so the packages
#                                               `scripts/setup.sh` installs are enough
# CMAKE_ARGS (such as -DMISTVALE_BUILD_TESTS=ON) configure the folder again, keeping what is built.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
targets=()
first_options=()
if [ "${1:-}" = "--product" ]; then
  shift
  targets=(--target mistvale_product)
  first_options=(-DMISTVALE_BUILD_TESTS=OFF -DMISTVALE_BUILD_BENCHMARKS=OFF)
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "${first_options[@]}" "$@"
elif [ $# -gt 0 ]; then
  cmake -S . -B "$build_dir" "$@"
fi
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
