#!/usr/bin/env bash
# The Debian package: cpack makes mistvale_VERSION_amd64.deb with its control fields (section sound,
# the library dependencies dpkg-shlibdeps found), it holds the installed files under /usr and
# nothing else, unpacked (dpkg -x) they pass the same checks as a `cmake --install`, and lintian
# finds no error and no warning that tests/install/lintian-allowed.txt does not list.
# The package stays in WORK_DIR/install-package for the test that installs it into the system.
# Usage: test-install-package.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR
set -euo pipefail

build_dir="$(cd "${1:?usage: $0 BUILD_DIR SOURCE_DIR VERSION WORK_DIR}" && pwd)"
source_dir="${2:?}"
version="${3:?}"
work="${4:?}/install-package"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=install-checks.sh
. "$here/install-checks.sh"
require_tools cpack dpkg-deb dpkg-shlibdeps file lintian desktop-file-validate appstreamcli man identify convert lv2ls lv2info readelf

rm -rf "$work"
mkdir -p "$work"
timeout 600 cpack --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { echo "FAIL: cpack failed"; cat "$work/cpack.log"; exit 1; }
deb="$work/mistvale_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: cpack made no $(basename "$deb"):"; ls "$work"; exit 1; }

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = mistvale ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)', not sound"
depends="$(field Depends)"
for library in libc6 libstdc++6 libasound2 libfftw3-single3 libexpat1 libfreetype6; do
  [[ $depends == *"$library "* ]] || fail "Depends does not name $library: $depends"
done
[ "$(field Description | wc -l)" -ge 5 ] || fail "the description has no long part: $(field Description)"
ok "control: $(field Package) $(field Version) $(field Architecture), section $(field Section), depends on $depends"

# Every file under /usr; the manual pages compressed, and a changelog.
outside="$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -vE '^\./(usr/.*)?$' || true)"
[ -z "$outside" ] || fail "the package holds files outside /usr: $outside"
dpkg-deb -x "$deb" "$work/root"
sed -e 's|^\(share/man/man1/.*\.1\)$|\1.gz|' "$here/expected-files.txt" >"$work/expected-package-files.txt"
echo "share/doc/mistvale/changelog.gz" >>"$work/expected-package-files.txt"
[ "$(ls -A "$work/root")" = usr ] || fail "the package's root holds more than usr: $(ls -A "$work/root")"
check_file_list "$work/root/usr" "$work/expected-package-files.txt"
zcat "$work/root/usr/share/doc/mistvale/changelog.gz" | head -n 1 | grep -qF "mistvale ($version)" \
  || fail "the changelog's first entry is not version $version"

root="$work/root/usr"
check_versions
check_desktop_files
check_manual_pages
check_completion
check_programs "$build_dir/tools/cli/mistvale-cli" "$build_dir" "$source_dir"
check_plugins "$root/lib/lv2" "$root/share/vst3/presets/Mistvale/Mistvale"

# lintian: no error, and only the warnings recorded with their reasons.
timeout 600 lintian --tag-display-limit 0 -I "$deb" >"$work/lintian.txt" 2>"$work/lintian-errors.txt" || true
grep -v '^#' "$here/lintian-allowed.txt" | grep . | sort -u >"$work/allowed.txt" || true
sed -n 's/^E: mistvale[^:]*: //p' "$work/lintian.txt" >"$work/lintian-E.txt"
sed -n 's/^W: mistvale[^:]*: //p' "$work/lintian.txt" | sort -u >"$work/lintian-W.txt"
[ ! -s "$work/lintian-E.txt" ] || fail "lintian finds errors: $(cat "$work/lintian-E.txt")"
unlisted="$(comm -23 "$work/lintian-W.txt" "$work/allowed.txt")"
[ -z "$unlisted" ] || fail "lintian warns of what lintian-allowed.txt does not list: $unlisted"
if grep -qv 'running with root privileges' "$work/lintian-errors.txt"; then
  fail "lintian did not run through: $(cat "$work/lintian-errors.txt")"
fi
echo "lintian says:"
grep -E '^[EWIP]: ' "$work/lintian.txt" | sed 's/^/  /' || echo "  nothing"

[ "$failures" -eq 0 ] || { echo "FAIL: $failures checks failed"; exit 1; }
echo "PASS: $(basename "$deb") is complete, works unpacked, and lintian finds no error"
