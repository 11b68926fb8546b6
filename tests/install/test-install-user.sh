#!/usr/bin/env bash
# The per-user install (packaging/install-user.sh) into a scratch home: the files where hosts and
# the desktop look in a home (~/.lv2, ~/.vst3 with the presets, ~/.local/bin, ~/.local/share), lilv
# finding the LV2 there with no LV2_PATH, the desktop entry starting the installed app by its full
# path, a second install replacing the first (and removing what the build no longer has), and
# --uninstall leaving no file of it behind.
# Usage: test-install-user.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR
set -euo pipefail

build_dir="$(cd "${1:?usage: $0 BUILD_DIR SOURCE_DIR VERSION WORK_DIR}" && pwd)"
source_dir="${2:?}"
version="${3:?}"
work="${4:?}/install-user"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=install-checks.sh
. "$here/install-checks.sh"
require_tools cmake desktop-file-validate lv2ls lv2info

rm -rf "$work"
home="$work/user"
mkdir -p "$home"
install_user() {
  env -u XDG_DATA_HOME -u LV2_PATH HOME="$home" BUILD_DIR="$build_dir" timeout 300 \
    bash "$source_dir/packaging/install-user.sh" "$@" >"$work/install-user.log" 2>&1 \
    || { echo "FAIL: install-user.sh $* failed"; cat "$work/install-user.log"; exit 1; }
}

# Where each file of a `cmake --install` goes in a home.
grep -v '^#' "$here/expected-files.txt" | sed -e 's|^bin/|.local/bin/|' -e 's|^lib/lv2/|.lv2/|' -e 's|^lib/vst3/|.vst3/|' \
  -e 's|^share/vst3/presets/|.vst3/presets/|' -e 's|^share/|.local/share/|' >"$work/expected-home-files.txt"
echo ".local/share/mistvale/installed-files" >>"$work/expected-home-files.txt"

install_user
# Files an older build installed and this one no longer has, as the first install would have listed
# them: in folders other software shares and inside the plug-in's bundle. A second install over the
# first, as an update would be, removes them and gives the same files; a file of someone else's
# beside them, never listed, stays.
retired=("$home/.local/share/man/man1/mistvale-retired.1" "$home/.local/share/icons/hicolor/48x48/apps/$app_id-retired.png"
  "$home/.local/share/bash-completion/completions/mistvale-retired" "$home/.lv2/Mistvale.lv2/retired.ttl")
for file in "${retired[@]}"; do
  mkdir -p "$(dirname "$file")"
  echo "from an older build" >"$file"
  printf '%s\n' "$file" >>"$home/.local/share/mistvale/installed-files"
done
echo "not Mistvale's" >"$home/.local/share/man/man1/someone-else.1"
install_user
for file in "${retired[@]}"; do
  [ ! -e "$file" ] || fail "installing again left ${file#"$home/"}, which the build no longer has"
done
[ -f "$home/.local/share/man/man1/someone-else.1" ] || fail "installing again removed a file it had not installed"
rm -f "$home/.local/share/man/man1/someone-else.1"
# update-desktop-database keeps its own cache beside the desktop entries.
rm -f "$home/.local/share/applications/mimeinfo.cache"
check_file_list "$home" "$work/expected-home-files.txt"

check_plugins "" "$home/.vst3/presets/Mistvale/Mistvale" "$home"
entry="$home/.local/share/applications/audio.mistvale.Mistvale.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate fails on the per-user entry"
grep -qx "Exec=$home/.local/bin/mistvale" "$entry" || fail "the per-user entry does not start $home/.local/bin/mistvale: $(grep '^Exec' "$entry")"
[ "$(env -i PATH=/usr/bin:/bin HOME="$home" timeout 60 "$home/.local/bin/mistvale" --version)" = "mistvale $version" ] \
  || fail "the per-user mistvale does not say mistvale $version"
[ "$(env -i PATH=/usr/bin:/bin HOME="$home" timeout 60 "$home/.local/bin/mistvale-cli" --version)" = "mistvale-cli $version" ] \
  || fail "the per-user mistvale-cli does not say mistvale-cli $version"
# man finds the pages through PATH: ~/.local/bin gives ~/.local/share/man.
[ "$(env -i PATH="$home/.local/bin:/usr/bin:/bin" HOME="$home" timeout 60 man -w mistvale-cli)" = "$home/.local/share/man/man1/mistvale-cli.1" ] \
  || fail "man does not find the per-user mistvale-cli(1)"

install_user --uninstall
rm -f "$home/.local/share/applications/mimeinfo.cache"
left="$(cd "$home" && find . -type f -o -type l -o -type d -iname '*mistvale*')"
[ -z "$left" ] && ok "--uninstall removed every file and Mistvale's folders" || fail "--uninstall left: $left"

[ "$failures" -eq 0 ] || { echo "FAIL: $failures checks failed"; exit 1; }
echo "PASS: the per-user install puts Mistvale where hosts and the desktop find it, and takes it back"
