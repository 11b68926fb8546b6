#!/usr/bin/env bash
# Installs the Debian packages Mistvale needs.
#   scripts/setup.sh           what the app, mistvale-cli and the plug-ins need to build, run and
#                              be packaged (scripts/run.sh)
#   scripts/setup.sh --tests   that and everything the tests, the sanitizer checks, the hosts the
#                              plug-ins are tried in and the formatter need (scripts/test.sh)
# Idempotent: installs only what is missing and refreshes the package lists only then.
set -euo pipefail

usage() { echo "usage: scripts/setup.sh [--tests]" >&2; exit 2; }
tests=false
case $# in
  0) ;;
  1) [ "$1" = "--tests" ] || usage; tests=true ;;
  *) usage ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config ccache patch
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libfreetype-dev libfontconfig1-dev fonts-dejavu-core fontconfig-config
  libflac-dev libvorbis-dev libfftw3-dev libexpat1-dev libsndfile1-dev libsamplerate0-dev
  # CPack's Debian package works out its library dependencies with dpkg-shlibdeps (in
  # build-essential's dpkg-dev) on the files that `file` names as programs and libraries.
  file
)
test_packages=(
  git python3
  libgtest-dev libbenchmark-dev
  xvfb xauth imagemagick xdotool
  jalv jackd2 lv2-dev serdi sordi lilv-utils ardour
  clang-14 libclang-rt-14-dev clang-22 libclang-rt-22-dev clang-format-22
  python3-jack-client python3-numpy
  # The installed files as a desktop, a shell and Debian see them.
  desktop-file-utils appstream man-db bash-completion lintian
)
"$tests" && packages+=("${test_packages[@]}")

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
