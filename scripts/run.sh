#!/usr/bin/env bash
# Sets up the machine with what the product needs, builds the app, mistvale-cli and the plug-ins
# (nothing of the tests), and renders the demo phrase through the "Endless Shimmer Pad" preset, so
# there is something to listen to straight away. `cmake --install build` installs what it built.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh --product

build_dir="${BUILD_DIR:-build}"
output="out/demo-endless-shimmer-pad.wav"
mkdir -p out

# The preset freezes the capture buffer ("Time"); frozen before the first note it would hold silence,
# so the phrase plays into the buffer first and the freeze comes at 3 s, as a player would engage it.
"$build_dir/tools/cli/mistvale-cli" render --demo "$output" --preset "Endless Shimmer Pad" \
  --set freezeMode=Off --at 3:freezeMode=Time -y
echo "run.sh: wrote $output"

app="$build_dir/Mistvale_artefacts/Release/Standalone/Mistvale"
if [ -n "${DISPLAY:-}" ]; then
  echo "run.sh: to play with it live, start the app: $app"
fi
echo "run.sh: to install the app, mistvale-cli and the plug-ins: sudo cmake --install $build_dir"
echo "run.sh: or for your user alone (~/.lv2, ~/.vst3, ~/.local): packaging/install-user.sh"
