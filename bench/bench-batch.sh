#!/usr/bin/env bash
# Wall time of a batch render against the same files rendered one after another: eight 30-second
# stereo files at 48 kHz through "Frozen Spectra", frozen at 2 s (36 s of output each), as
# `render ... --out-dir DIR --jobs N` and as eight single renders. Uses hyperfine when it is there.
# Run it on a quiet machine: other work on the cores shows up in the parallel time first.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
cli="$PWD/$build_dir/tools/cli/mistvale-cli"
jobs="${JOBS:-$(nproc)}"
[ -x "$cli" ] || cmake --build "$build_dir" --target mistvale-cli

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
for i in 1 2 3 4 5 6 7 8; do
  "$cli" render --demo "in$i.wav" --tail 26 --fade-out 0 --set "pitch=$i" -q
done

settings="--preset 'Frozen Spectra' --set freezeMode=Off --at 2:freezeMode=Spectral -q"
batch="rm -rf out && $cli render in*.wav --out-dir out --jobs $jobs $settings"
sequential="rm -rf seq && mkdir seq && for f in in*.wav; do $cli render \$f seq/\$f $settings; done"

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "${RUNS:-5}" -n "8 files, --jobs $jobs" "$batch" -n "8 single renders" "$sequential"
else
  echo "batch, --jobs $jobs:"; time bash -c "$batch"
  echo "8 single renders:"; time bash -c "$sequential"
fi

for f in in*.wav; do cmp -s "out/$f" "seq/$f" || { echo "out/$f differs from its single render" >&2; exit 1; }; done
echo "every batch output is byte-identical to its single render"
