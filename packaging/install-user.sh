#!/usr/bin/env bash
# Installs Mistvale for the current user alone, from a build folder, where hosts and the desktop
# look without any path variable: the plug-ins in ~/.lv2 and ~/.vst3 (the VST3 presets in
# ~/.vst3/presets/Mistvale/Mistvale), the programs in ~/.local/bin, the desktop entry, icons,
# AppStream file, manual pages and completion under ~/.local/share. Nothing needs root.
#   packaging/install-user.sh              installs what build/ holds (BUILD_DIR names another)
#   packaging/install-user.sh --uninstall  removes what it installed
# The files it wrote are listed in ~/.local/share/mistvale/installed-files; installing again first
# removes the ones listed there, so nothing of an older version stays behind.
set -euo pipefail

usage() { echo "usage: packaging/install-user.sh [--uninstall]" >&2; exit 2; }
uninstall_only=false
case $# in
  0) ;;
  1) [ "$1" = "--uninstall" ] || usage; uninstall_only=true ;;
  *) usage ;;
esac

repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-build}"
[[ $build_dir == /* ]] || build_dir="$repo/$build_dir"
[ -n "${HOME:-}" ] && [ -d "$HOME" ] || { echo "install-user: HOME is not a folder" >&2; exit 1; }
data="${XDG_DATA_HOME:-$HOME/.local/share}"
bin="$HOME/.local/bin"
manifest="$data/mistvale/installed-files"

# Removes the listed files, then the folders of Mistvale's own that are left empty.
uninstall() {
  [ -f "$manifest" ] || return 0
  local file folder
  while IFS= read -r file; do
    # Only what this script can have written: files under HOME.
    [[ $file == "$HOME"/* ]] || continue
    rm -f -- "$file"
  done <"$manifest"
  while IFS= read -r file; do
    folder="$(dirname -- "$file")"
    while [[ $folder == "$HOME"/* && ${folder#"$HOME"} =~ /[Mm]istvale[^/]*(/|$) ]]; do
      rmdir -- "$folder" 2>/dev/null || break
      folder="$(dirname -- "$folder")"
    done
  done < <(sort -r "$manifest")
  rm -f -- "$manifest"
  rmdir -- "$data/mistvale" 2>/dev/null || true
}

if "$uninstall_only"; then
  [ -f "$manifest" ] || { echo "install-user: nothing to remove ($manifest is missing)"; exit 0; }
  uninstall
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$data/applications" 2>/dev/null || true
  echo "install-user: removed Mistvale from your home"
  exit 0
fi

[ -f "$build_dir/cmake_install.cmake" ] || {
  echo "install-user: no build in $build_dir: build first (scripts/run.sh)" >&2; exit 1
}

# The files as `cmake --install` lays them out, into a scratch prefix, then each where it belongs.
stage="$(mktemp -d)"
trap 'rm -rf -- "$stage"' EXIT
cmake --install "$build_dir" --prefix "$stage/prefix" --strip >"$stage/install.log" 2>&1 || {
  cat "$stage/install.log" >&2; echo "install-user: cmake --install failed" >&2; exit 1
}
root="$stage/prefix"

# The menu may start the app without ~/.local/bin on its PATH: the entry names it in full.
sed -i -e "s|^Exec=mistvale\$|Exec=$bin/mistvale|" -e "s|^TryExec=mistvale\$|TryExec=$bin/mistvale|" \
  "$root/share/applications/audio.mistvale.Mistvale.desktop"

uninstall
mkdir -p "$data/mistvale"
: >"$manifest.new"

# Copies SOURCE (a file or a folder) to TARGET, replacing what is there, and lists the files.
place() {
  local source="$1" target="$2"
  mkdir -p -- "$(dirname -- "$target")"
  # A folder goes in whole under a temporary name first, so a failure leaves the old one.
  rm -rf -- "$target.new"
  cp -R -- "$source" "$target.new"
  rm -rf -- "$target"
  mv -- "$target.new" "$target"
  if [ -d "$target" ]; then find "$target" -type f; else printf '%s\n' "$target"; fi >>"$manifest.new"
}

place "$root/bin/mistvale" "$bin/mistvale"
place "$root/bin/mistvale-cli" "$bin/mistvale-cli"
place "$root/lib/lv2/Mistvale.lv2" "$HOME/.lv2/Mistvale.lv2"
place "$root/lib/vst3/Mistvale.vst3" "$HOME/.vst3/Mistvale.vst3"
place "$root/share/vst3/presets/Mistvale/Mistvale" "$HOME/.vst3/presets/Mistvale/Mistvale"
place "$root/share/doc/mistvale" "$data/doc/mistvale"
# The rest of share/ file by file, into folders other software shares.
while IFS= read -r file; do
  place "$root/share/$file" "$data/$file"
done < <(cd "$root/share" && find applications icons metainfo man bash-completion -type f | sort)
mv -- "$manifest.new" "$manifest"

command -v update-desktop-database >/dev/null && update-desktop-database -q "$data/applications" 2>/dev/null || true

echo "install-user: installed $(wc -l <"$manifest") files; the list is in $manifest"
echo "install-user: the plug-ins are in ~/.lv2 and ~/.vst3, the programs in $bin"
case ":$PATH:" in
  *":$bin:"*) ;;
  *) echo "install-user: $bin is not on your PATH yet (Debian adds it at your next login once it exists)" ;;
esac
