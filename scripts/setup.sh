#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the app need.
# Idempotent: installs only what is missing and refreshes the package lists only then.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git patch
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libfreetype-dev libfontconfig1-dev fonts-dejavu-core fontconfig-config
  libflac-dev libvorbis-dev libfftw3-dev libexpat1-dev libsndfile1-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth imagemagick xdotool
  jalv jackd2 lv2-dev serdi sordi lilv-utils ardour
  clang-14 libclang-rt-14-dev clang-22 libclang-rt-22-dev clang-format-22 python3
  python3-jack-client python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
