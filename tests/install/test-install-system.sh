#!/usr/bin/env bash
# The Debian package installed into this machine (dpkg -i) and removed again (dpkg --purge), as a
# user would: hosts find the plug-ins with no path variable (lilv's lv2ls lists the LV2; Ardour,
# headless, finds both formats in the system folders and the VST3 presets in
# /usr/share/vst3/presets), the programs run from PATH, man and bash-completion find their files.
# Needs root. The machine is left as it was, also when a check fails or the test is stopped (SIGINT,
# SIGTERM): the package is purged on the way out and every one of its files must be gone. Each step
# has a time limit, and together they stay well inside the test's own, so the purge always runs. It does not run (exit
# 77, a skip) where Mistvale is already installed, so as never to touch someone's installation.
# Usage: test-install-system.sh PACKAGE VERSION WORK_DIR
set -euo pipefail

deb="${1:?usage: $0 PACKAGE VERSION WORK_DIR}"
version="${2:?}"
work="${3:?}/install-system"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=install-checks.sh
. "$here/install-checks.sh"

[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package into the system needs root"; exit 77; }
[ -f "$deb" ] || { echo "FAIL: no package at $deb (the package test makes it)"; exit 1; }
require_tools dpkg dpkg-deb lv2ls man ardour7-lua

# Not where anything of Mistvale is installed already: not the package, nor a file where it puts one.
if dpkg-query -W -f='${Status}' mistvale 2>/dev/null | grep -q 'installed\|unpacked\|config-files'; then
  echo "SKIP: the package mistvale is installed on this machine; the test leaves it alone"; exit 77
fi
mapfile -t package_files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
for file in "${package_files[@]}" /usr/local/lib/lv2/Mistvale.lv2 /usr/local/lib/vst3/Mistvale.vst3; do
  if [ -e "$file" ]; then echo "SKIP: $file exists already; the test leaves this machine's Mistvale alone"; exit 77; fi
done

rm -rf "$work"
mkdir -p "$work/home"
installed=false
remove_package() {
  if "$installed"; then
    timeout 120 dpkg --purge mistvale >"$work/purge.log" 2>&1 || { echo "FAIL: dpkg --purge failed"; cat "$work/purge.log"; }
    installed=false
  fi
}
trap 'remove_package' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# From here on the package may be on the machine, even if dpkg -i stops halfway.
installed=true
# dpkg waits for no one: while another install holds its lock, try again for a minute.
for attempt in $(seq 1 12); do
  timeout 120 dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1 && break
  grep -q 'lock' "$work/dpkg-i.log" && [ "$attempt" -lt 12 ] || { echo "FAIL: dpkg -i failed"; cat "$work/dpkg-i.log"; exit 1; }
  sleep 5
done
ok "dpkg -i $(basename "$deb")"

root=/usr
check_plugins "" /usr/share/vst3/presets/Mistvale/Mistvale
[ "$(env -i PATH=/usr/bin:/bin HOME="$work/home" timeout 60 mistvale-cli --version)" = "mistvale-cli $version" ] \
  || fail "mistvale-cli from PATH does not say mistvale-cli $version"
[ "$(env -i PATH=/usr/bin:/bin HOME="$work/home" timeout 60 mistvale --version)" = "mistvale $version" ] \
  || fail "mistvale from PATH does not say mistvale $version"
[ "$(timeout 60 man -w mistvale-cli)" = /usr/share/man/man1/mistvale-cli.1.gz ] || fail "man does not find mistvale-cli(1)"
[ "$(timeout 60 man -w mistvale)" = /usr/share/man/man1/mistvale.1.gz ] || fail "man does not find mistvale(1)"
# bash-completion's own loader finds the completion by the command's name.
timeout 60 bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion mistvale-cli \
  && complete -p mistvale-cli' 2>&1 | grep -q '_mistvale_cli' || fail "bash-completion does not load mistvale-cli's completion"

# Ardour, in a home of its own and with no path variable, on its dummy backend: its VST3 scanner
# caches the module from the system folder (the headless tool scans nothing itself), then a session
# loads the LV2 by URI and the VST3 by name and looks up the six presets of each.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
unset LV2_PATH VST3_PATH DISPLAY WAYLAND_DISPLAY
# Ardour trusts its scanner's cache only if it is newer than the module by whole seconds.
find /usr/lib/vst3/Mistvale.vst3 -exec touch -d '-1 minute' {} +
echo 'print ("started")' >"$work/start.lua"
timeout 60 ardour7-lua "$work/start.lua" >"$work/start.log" 2>&1 || fail "ardour7-lua does not start: $(tail -n 5 "$work/start.log")"
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner /usr/lib/vst3/Mistvale.vst3 \
  >"$work/scan.log" 2>&1 || fail "Ardour's VST3 scanner fails on /usr/lib/vst3/Mistvale.vst3: $(tail -n 5 "$work/scan.log")"
names="$(IFS='|'; echo "${preset_names[*]}")"
found=false
# Ardour's headless tool now and then hangs or aborts on its own: one more try before giving up.
for attempt in 1 2; do
  rm -rf "$work/session"
  if SESSION_DIR="$work/session" LV2_URI="$uri" PRESET_NAMES="$names" PRESET_TO_LOAD="${preset_names[2]}" MODE=create \
    timeout 180 ardour7-lua "$here/../hosts/read-values.lua" >"$work/ardour.log" 2>&1 && grep -q '^DONE' "$work/ardour.log"; then
    found=true; break
  fi
  echo "note: the Ardour session did not finish (attempt $attempt)"
done
if "$found"; then
  for format in LV2 VST3; do
    for name in "${preset_names[@]}"; do
      grep -qxF "PRESET	$format	$name	found" "$work/ardour.log" || fail "Ardour does not find the $format preset $name"
    done
  done
  ok "Ardour loads the LV2 and the VST3 from /usr/lib and finds the presets of both"
else
  fail "Ardour cannot load both plug-ins from the system folders: $(grep -iE 'error|assert|can.t' "$work/ardour.log" | head -n 5)"
fi

# Removed, nothing of it stays.
remove_package
status="$(dpkg-query -W -f='${Status}' mistvale 2>/dev/null || true)"
[ -z "$status" ] || [[ $status == *not-installed* ]] || fail "after dpkg --purge the package's status is '$status'"
for file in "${package_files[@]}"; do
  [ ! -e "$file" ] || fail "$file is still there after dpkg --purge"
done
ok "dpkg --purge removed every file of the package"

[ "$failures" -eq 0 ] || { echo "FAIL: $failures checks failed"; exit 1; }
echo "PASS: installed with dpkg, the hosts, the shell and man find Mistvale; removed, nothing is left"
