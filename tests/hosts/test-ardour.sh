#!/usr/bin/env bash
# Loads the built VST3 and LV2 in Ardour (Debian's ardour7-lua, headless, on its dummy backend) and
# compares what Ardour reads for every parameter, its presets and the parameters' kinds with the
# plug-in's own values (from mistvale-host): just instantiated, after Ardour set some, and after the
# session was saved and opened again, and after a factory preset was loaded into the LV2; and that the LV2 itself got the values Ardour set through its
# control ports (its own state block, as Ardour saved it with the session). Everything runs in a HOME
# of its own; no display is needed.
# What Ardour is known to read wrongly is recorded in the gaps file (one "what | detail" line each):
# a new mismatch fails, a recorded one that no longer happens is noted so the file can shrink.
# Usage: test-ardour.sh LV2_BUNDLE VST3_BUNDLE VST3_PRESETS MISTVALE_HOST WORK_DIR GAPS_FILE [--update]
set -euo pipefail

lv2="${1:?usage: $0 LV2 VST3 VST3_PRESETS HOST WORK GAPS [--update]}"
vst3="${2:?}"
vst3_presets="${3:?}"
host="${4:?}"
work="${5:?}/ardour"
gaps="${6:?}"
update="${7:-}"
here="$(cd "$(dirname "$0")" && pwd)"

[ -d "$lv2" ] && [ -d "$vst3" ] && [ -d "$vst3_presets" ] || { echo "FAIL: a plug-in bundle or the VST3 presets are missing"; exit 1; }
lv2="$(cd "$lv2" && pwd)"
vst3="$(cd "$vst3" && pwd)"

for tool in ardour7-lua python3 lv2ls; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (run scripts/setup.sh --tests)"; exit 1; }
done

# The plug-in's URI and its presets as the bundle publishes them.
uri="$(LV2_PATH="$(dirname "$lv2")" lv2ls | grep -m 1 .)"
presets="$("$host" preset list "$lv2" --json | python3 -c 'import json, sys; print("|".join(sorted(json.load(sys.stdin))))')"

rm -rf "$work"
mkdir -p "$work/home/.vst3/presets/Mistvale" "$work/lv2"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
unset DISPLAY WAYLAND_DISPLAY
cp -r "$lv2" "$work/lv2/"
cp -r "$vst3" "$HOME/.vst3/"
cp -r "$vst3_presets" "$HOME/.vst3/presets/Mistvale/"
export LV2_PATH="$work/lv2"

# Ardour's headless tools do not scan VST3: after a first start, its scanner caches the plug-in.
# Ardour trusts the cache only if it is newer than the module by whole seconds; a copy made in the
# same second as the scan would make it scan again, which the headless tool never does.
find "$HOME/.vst3" -exec touch -d '-1 minute' {} +
echo 'print ("started")' >"$work/start.lua"
timeout 120 ardour7-lua "$work/start.lua" >"$work/start.log" 2>&1 || { echo "FAIL: ardour7-lua does not start"; cat "$work/start.log"; exit 1; }
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner "$HOME/.vst3/$(basename "$vst3")" \
  >"$work/scan.log" 2>&1 || { echo "FAIL: Ardour's VST3 scanner failed"; cat "$work/scan.log"; exit 1; }

preset_to_load="Frozen Spectra"
export SESSION_DIR="$work/session" LV2_URI="$uri" PRESET_NAMES="$presets" PRESET_TO_LOAD="$preset_to_load"
# Ardour's headless tools now and then hang or abort on their own: a phase that does not finish
# is tried once more (the session made again) before the test gives up.
run_phase() {
  MODE="$1" timeout 300 ardour7-lua "$here/read-values.lua" >"$work/$1.log" 2>&1 \
    && grep -q '^DONE' "$work/$1.log"
}
finished=0
for attempt in 1 2; do
  rm -rf "$SESSION_DIR"
  if run_phase create && run_phase reopen; then finished=1; break; fi
  echo "note: the Ardour session scripts did not finish (attempt $attempt)"
done
if [ "$finished" -ne 1 ]; then
  echo "FAIL: the Ardour session scripts did not finish"; cat "$work/create.log" "$work/reopen.log" 2>/dev/null; exit 1
fi

# The plug-in's own values: the defaults, and the same settings the Ardour script makes.
sets=(--set mix=0.25 --set grainSize=104 --set freezeMode=2 --set delayPing=off --set scanRate=5 --set crushRate=12)
for format in lv2 vst3; do
  bundle="$lv2"; [ "$format" = vst3 ] && bundle="$vst3"
  "$host" state save "$bundle" "$work/default-$format.state" -y >/dev/null
  "$host" state save "$bundle" "$work/set-$format.state" -y "${sets[@]}" >/dev/null
  "$host" state show "$bundle" "$work/default-$format.state" --json >"$work/default-$format.json"
  "$host" state show "$bundle" "$work/set-$format.state" --json >"$work/set-$format.json"
done
"$host" preset show "$lv2" "$preset_to_load" --json >"$work/preset-lv2.json"
"$host" params "$vst3" --json >"$work/params-vst3.json"
"$host" params "$lv2" --json >"$work/params-lv2.json"

python3 "$here/compare-ardour-values.py" "$work" "$presets" >"$work/mismatches.txt"

if [ "$update" = "--update" ]; then
  { grep '^#' "$gaps" 2>/dev/null || true; sort -u "$work/mismatches.txt"; } >"$gaps.new" && mv "$gaps.new" "$gaps"
  echo "gaps written: $(grep -vc '^#' "$gaps") records"; exit 0
fi

grep -v '^#' "$gaps" | sort -u >"$work/known.txt" || true
sort -u "$work/mismatches.txt" >"$work/found.txt"
new="$(comm -13 "$work/known.txt" "$work/found.txt")"
gone="$(comm -23 "$work/known.txt" "$work/found.txt")"
[ -z "$gone" ] || { echo "note: recorded gaps no longer seen (shrink $gaps):"; printf '%s\n' "$gone" | sed 's/^/  /'; }
if [ -n "$new" ]; then
  echo "FAIL: Ardour reads these differently from the plug-in:"; printf '%s\n' "$new" | sed 's/^/  /'; exit 1
fi
echo "PASS: Ardour read $(grep -c '^VALUE' "$work/create.log") values and found the presets; $(wc -l <"$work/known.txt") recorded gaps"
