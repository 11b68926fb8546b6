#!/usr/bin/env bash
# The VST3's own editor, shown by mistvale-host on a virtual display, loads a user preset that
# mistvale-cli saved into a data folder of the test's own: with nothing loaded, the editor's
# "previous" button loads the last entry of its list, that preset. The state the plug-in saves
# afterwards renders byte for byte as mistvale-cli renders the preset by name.
# Usage: test-editor-user-preset.sh <bundle.vst3> <mistvale-host> <mistvale-cli>
set -euo pipefail

bundle="${1:?usage: $0 <bundle.vst3> <mistvale-host> <mistvale-cli>}"
host="${2:?usage: $0 <bundle.vst3> <mistvale-host> <mistvale-cli>}"
cli="${3:?usage: $0 <bundle.vst3> <mistvale-host> <mistvale-cli>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
timeout_seconds="${MISTVALE_WINDOW_TIMEOUT:-60}"

# shellcheck source=../app/standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$host" Xvfb xdotool cc cmp
[ -x "$cli" ] || { echo "FAIL: no mistvale-cli at $cli"; exit 1; }
start_display

export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"
cd "$work"
# Four values away from their defaults: the editor's load changes exactly these four parameters.
"$cli" preset save "Slow Glass" --category Pads --set mix=0.731 --set grainSize=140 --set pitch=-5 \
  --set outGain=-3.25 -q
"$cli" render --demo input.wav --set mix=0 --tail 0 -q
"$cli" render input.wav cli.wav --preset "Slow Glass" --tail 1.5 -q

"$host" edit "$bundle" edited.mistvale >"$work/edit.out" 2>"$work/edit.err" &
app_pid=$!

# Waits until the host has printed every line given.
wait_for_lines() {
  local deadline=$((SECONDS + timeout_seconds)) line missing
  while :; do
    missing=""
    for line in "$@"; do grep -qxF "$line" "$work/edit.out" || missing="$line"; done
    [ -z "$missing" ] && return 0
    if ! kill -0 "$app_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAIL: mistvale-host did not print \"$missing\""; cat "$work/edit.out" "$work/edit.err"; exit 1
    fi
    sleep 0.2
  done
}

wait_for_lines "editor open"
window=""
deadline=$((SECONDS + timeout_seconds))
while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ]; do
  window="$(xdotool search --onlyvisible --name '^mistvale-host editor$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] || sleep 0.2
done
[ -n "$window" ] || { echo "FAIL: the editor's window did not appear"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
# The "previous" button's middle, in the editor's 900 x 800 layout at 100 %.
xdotool mousemove $((X + 597)) $((Y + 724)) click 1
wait_for_lines "edited Mix" "edited Grain Size" "edited Pitch" "edited Output"

"$work/close-window" "mistvale-host editor" || { echo "FAIL: no window to close"; exit 1; }
wait "$app_pid" || { echo "FAIL: mistvale-host exited with status $?"; cat "$work/edit.err"; exit 1; }
app_pid=""

env -u DISPLAY "$host" render "$bundle" input.wav hosted.wav --state edited.mistvale --tail 1.5 -q
if cmp -s cli.wav hosted.wav; then
  echo "PASS: the VST3's editor loads a user preset that renders as mistvale-cli renders it by name"
else
  echo "FAIL: the render after the editor's load differs from mistvale-cli render --preset"; exit 1
fi
