#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the complete file list, the desktop entry, icons and
# AppStream file as the desktop's validators see them, both manual pages against --help, the
# completion, one version everywhere, the programs and plug-ins working from the prefix with nothing
# of the build, and the uninstall script taking back what the install wrote.
# Usage: test-install-prefix.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR
set -euo pipefail

build_dir="$(cd "${1:?usage: $0 BUILD_DIR SOURCE_DIR VERSION WORK_DIR}" && pwd)"
source_dir="${2:?}"
version="${3:?}"
work="${4:?}/install-prefix"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=install-checks.sh
. "$here/install-checks.sh"
require_tools cmake desktop-file-validate appstreamcli man identify convert lv2ls lv2info readelf

rm -rf "$work"
mkdir -p "$work"
root="$work/prefix"
timeout 300 cmake --install "$build_dir" --prefix "$root" >"$work/install.log" 2>&1 \
  || { echo "FAIL: cmake --install failed"; cat "$work/install.log"; exit 1; }

check_file_list "$root" "$here/expected-files.txt"
check_versions
check_desktop_files
check_manual_pages
check_completion
check_programs "$build_dir/tools/cli/mistvale-cli" "$build_dir" "$source_dir"
check_plugins "$root/lib/lv2" "$root/share/vst3/presets/Mistvale/Mistvale"

# The uninstall script (what the uninstall target runs, for the configured prefix) takes back what
# the install wrote, bundles and folders of its own included, and leaves other files alone.
mkdir -p "$root/lib/lv2/Other.lv2" && echo keep >"$root/lib/lv2/Other.lv2/manifest.ttl"
timeout 120 cmake -DPREFIX="$root" -P "$build_dir/uninstall.cmake" >"$work/uninstall.log" 2>&1 || fail "the uninstall script failed"
left="$(cd "$root" && find . -type f -o -type l -o -type d -iname '*mistvale*')"
[ "$left" = "./lib/lv2/Other.lv2/manifest.ttl" ] && ok "the uninstall script removed every file and Mistvale's folders, nothing else" \
  || fail "the uninstall script left: $left"

[ "$failures" -eq 0 ] || { echo "FAIL: $failures checks failed"; exit 1; }
echo "PASS: cmake --install gives a complete, working installation"
