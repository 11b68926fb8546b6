#!/usr/bin/env bash
# MIDI control of the app, as a player sets it up: under a JACK server of this test's own (dummy
# driver, its own server name, started and stopped by its PID) on a virtual display, controls are
# right-clicked and learned with the mouse and keyboard (xdotool), and a small JACK MIDI client
# (tests/app/jack_probe.py) plays the controller into Mistvale-midi:in:
#  - Mix learns CC 74 (7-bit), Feedback learns the 14-bit pair CC 7+39; each moves its parameter;
#  - a note learned as "Toggle Off/Time" engages the Time freeze on one press and releases it on
#    the next; a note learned as "Time freeze while held" holds it only while down (the editor's
#    "FROZEN" on screen);
#  - the mappings are in the settings file and work again after a restart;
#  - the editor beside a controller: a preset is picked from the menu; a click gives Spray the
#    focus, the arrow keys step it, Tab opens its value box for typing, and after Return the arrow
#    keys step it again; the preset picked once more loads it again; with the focus then in the
#    window's title bar, Ctrl+Z takes back the newest steps, never the controller's move made after
#    them, and Ctrl+Shift+Z brings one back;
#  - "Clear all MIDI mappings" in the options menu removes them: the controller moves nothing.
# The parameters are read back from the processor state the app saves on closing.
# Usage: test-standalone-midi.sh <path to the Mistvale app> <folder for the logs>
set -euo pipefail

app="${1:?usage: $0 <app> <output folder>}"
out_dir="${2:?usage: $0 <app> <output folder>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
timeout_seconds="${MISTVALE_WINDOW_TIMEOUT:-30}"

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb import convert cc jackd jack_lsp xdotool
py=/usr/bin/python3
"$py" -c 'import jack, numpy' 2>/dev/null || { echo "FAIL: python3-jack-client or python3-numpy is missing (run scripts/setup.sh)"; exit 1; }
probe="$here/tests/app/jack_probe.py"
settings_tool="$here/tests/app/app_settings.py"
mkdir -p "$out_dir"
log="$out_dir/standalone-midi"
start_display

status=0
fail() { echo "FAIL: $*"; status=1; }

use_jack

home="$work/home"
settings_file="$home/.config/Mistvale.settings"
mkdir -p "$home/.config"

start_app() {
  HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$log.app-$1.txt" 2>&1 &
  app_pid=$!
  wait_for_editor "$app_pid" "$timeout_seconds" || { echo "FAIL: $1: the editor did not appear"; exit 1; }
  local deadline=$((SECONDS + timeout_seconds))
  until jack_lsp 2>/dev/null | grep -qx 'Mistvale-midi:in'; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: $1: no port Mistvale-midi:in"; exit 1; }
    sleep 0.5
  done
  # The editor's top left corner on screen: the controls are found from its layout (at 100 %).
  read -r _ _ editor_x editor_y <<<"$(editor_box)"
}

stop_app() {
  close_app "$app_pid" || fail "$1: closing failed"
  app_pid=""
}

midi() { timeout 30 "$py" "$probe" midi "$@" || fail "the MIDI client failed to send $*"; sleep 0.3; }
param() { "$py" "$settings_tool" param "$settings_file" "$1"; }

# Presses keys one after another, as a player types them.
keys() {
  local key
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.2
  done
  sleep 0.3
}

# Right-clicks the editor at layout point (x, y), then presses keys in the menu that opens.
menu_at() {
  local x="$1" y="$2"
  shift 2
  xdotool mousemove $((editor_x + x)) $((editor_y + y)) click 3
  sleep 0.6
  keys "$@"
}

expect_learning() {
  local title
  title="$(xdotool search --name '^Mistvale' getwindowname %@ | head -n 1)"
  [[ "$title" == "Mistvale: Learning $1"* ]] || fail "no learning of $1 shown in the title ($title)"
}
# The parameter's saved value is the number given.
expect_param() {
  local value
  value="$(param "$1")"
  "$py" -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - float(sys.argv[2])) < 1e-6 else 1)" "$value" "$2" \
    || fail "$3: $1 is $value, not $2"
}

# Pixels of the editor's "FROZEN" (drawn in #E85AD0 in the visualizer, which grains' dots never are exactly).
frozen_pixels() {
  import -window root "$work/shot.png"
  convert "$work/shot.png" -crop "880x150+$((editor_x + 10))+$((editor_y + 40))" -alpha off \
    -fill black +opaque "#E85AD0" -fill white -opaque "#E85AD0" -format '%[fx:int(mean*w*h+0.5)]' info:
}
expect_frozen() {
  local pixels
  pixels="$(frozen_pixels)"
  if [ "$1" = yes ]; then
    [ "$pixels" -ge 30 ] || fail "$2: the freeze is not engaged ($pixels pixels of FROZEN)"
  else
    [ "$pixels" -lt 30 ] || fail "$2: the freeze is engaged ($pixels pixels of FROZEN)"
  fi
}

# Where the controls are in the editor's 900 x 800 layout.
mix_knob=(85 254)
spray_knob=(377 254)
preset_box=(788 26)
feedback_knob=(502 481)
freeze_box=(87 405)

# --- Learn, and play.
start_app learn
menu_at "${mix_knob[@]}" Down Return
expect_learning Mix
midi "b0 4a 40"
midi "b0 4a 7f"

menu_at "${feedback_knob[@]}" Down Return
expect_learning Feedback
midi "b0 07 40" "b0 27 00"
# Coarse 32, fine 64 of a 14-bit pair: (32 * 128 + 64) / 16383 of the range 0 to 0.95.
midi "b0 07 20" "b0 27 40"

menu_at "${freeze_box[@]}" Down Down Right Return
expect_learning "the freeze switch (Toggle Off/Time)"
midi "90 24 7f" "80 24 00"
expect_frozen no "after learning the toggle"
midi "90 24 7f" "80 24 00"
expect_frozen yes "toggle, first press"
midi "90 24 7f" "80 24 00"
expect_frozen no "toggle, second press"

menu_at "${freeze_box[@]}" Down Down Right Down Down Return
expect_learning "the freeze switch (Time freeze while held)"
midi "90 26 7f" "80 26 00"
midi "90 26 7f"
expect_frozen yes "hold, while held"
midi "80 26 00"
expect_frozen no "hold, released"

midi "b0 4a 00"
stop_app learn

feedback="$(param delayFb)"
mappings="$("$py" "$settings_tool" get "$settings_file" midiMappings)"
expect_param mix 0 "CC 74 at 0"
"$py" -c "import sys; sys.exit(0 if abs(float('$feedback') - (32*128+64)/16383*0.95) < 0.001 else 1)" \
  || fail "CC 7+39 at 32/64: feedback is $feedback, not $("$py" -c "print((32*128+64)/16383*0.95)")"
expect_param freezeMode 0 "after the freeze presses"
for m in cc/1/74/mix cc14/1/7/delayFb note/1/36/freeze:toggleTime note/1/38/freeze:holdTime; do
  grep -qw -- "$m" <<<"$mappings" || fail "the settings file does not keep $m ($mappings)"
done

# --- After a restart the mappings work again; between them, the player's edits.
start_app restart
click_at() { xdotool mousemove $((editor_x + $1)) $((editor_y + $2)) click 1; sleep 0.6; }
click_at "${preset_box[@]}"
keys Down Return
click_at "${spray_knob[@]}"
keys Up Up Up
keys Tab
xdotool type --delay 100 0.3
keys Return Up
import -window root "$out_dir/standalone-midi-keyboard.png"
click_at "${preset_box[@]}"
keys Return
midi "b0 4a 7f"
midi "90 24 7f" "80 24 00"
expect_frozen yes "toggle after a restart"
window="$(xdotool search --name '^Mistvale$' | head -n 1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 12)) click 1
keys ctrl+z ctrl+z ctrl+shift+z
stop_app restart
expect_param mix 1 "after a restart, CC 74 at 127"
expect_param freezeMode 1 "after a restart, the toggle (Time)"
# Spray's steps: Init (0.12), three Up keys (0.15), typed (0.3), Up (0.31), Init again (0.12); two
# undos take back Init and the last Up (0.3), a redo brings the Up back (0.31).
expect_param spray 0.31 "the steps, undone twice and redone once"

# --- "Clear all MIDI mappings" from the options menu: nothing moves any more.
start_app clear
window="$(xdotool search --name '^Mistvale$' | head -n 1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
# Options (in the title bar's left corner); the mouse onto its first item, then four down (past
# "Open a sound file…", Bypass and Tempo).
xdotool mousemove $((X + 38)) $((Y + 14)) click 1
sleep 0.6
xdotool mousemove_relative 40 10
sleep 0.2
for key in Down Down Down Down Return; do
  xdotool key "$key"
  sleep 0.2
done
sleep 0.3
midi "b0 4a 00"
midi "90 24 7f" "80 24 00"
stop_app clear
expect_param mix 1 "after Clear all, CC 74 at 0"
expect_param freezeMode 1 "after Clear all, the toggle note"
[ -z "$("$py" "$settings_tool" get "$settings_file" midiMappings)" ] \
  || fail "after Clear all, the settings file still keeps mappings ($("$py" "$settings_tool" get "$settings_file" midiMappings))"

[ "$status" -eq 0 ] && echo "PASS: learned controllers (7- and 14-bit) and freeze notes (toggle, hold) play the app, survive a restart, and Clear all removes them"
exit "$status"
