#!/usr/bin/env bash
# The standalone app's window scales the editor as a whole: dragged by its bottom right corner it
# grows and shrinks at the editor's aspect ratio, never below 75 % (675 x 600) or above 200 %
# (1800 x 1600), also when another program resizes the window; closed and started again, it opens
# at the size it had, and keeps it through "Reset to default state". The editor's size is measured
# on screenshots (the area of its background).
# Usage: test-standalone-scale.sh <path to the Mistvale app> <folder for the screenshots>
set -euo pipefail

app="${1:?usage: $0 <app> <output folder>}"
out_dir="${2:?usage: $0 <app> <output folder>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
timeout_seconds="${MISTVALE_WINDOW_TIMEOUT:-30}"

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb import convert compare cc xdotool
mkdir -p "$out_dir"
start_display 2400x2000

home="$work/home"
mkdir -p "$home/.config"
status=0
fail() { echo "FAIL: $*"; status=1; }

start_app() {
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" "$app" \
    >>"$out_dir/standalone-scale.log" 2>&1 &
  app_pid=$!
  wait_for_editor "$app_pid" "$timeout_seconds" || { echo "FAIL: the editor did not appear"; exit 1; }
  window="$(xdotool search --onlyvisible --name '^Mistvale$' | head -n 1)"
  [ -n "$window" ] || { echo "FAIL: no window named Mistvale"; exit 1; }
}

# Waits for the editor to settle and checks its size: exactly, or (with "limits") within 75 % ...
# 200 % at 9 : 8. Arguments: what was done, then "W H" or "limits".
check_editor() {
  local what="$1" want_w="$2" want_h="${3:-}" box="" last="" w h
  for _ in $(seq 1 20); do
    sleep 0.3
    box="$(editor_box)" || continue
    [ "$box" = "$last" ] && break
    last="$box"
  done
  read -r w h _ _ <<<"$box"
  cp "$work/shot.png" "$out_dir/standalone-scale-$(echo "$what" | tr -c 'a-z0-9\n' '-').png"
  echo "$what: editor $w x $h"
  if [ "$want_w" = "limits" ]; then
    [ "$w" -ge 675 ] && [ "$w" -le 1800 ] && [ "$h" -ge 600 ] && [ "$h" -le 1600 ] \
      || fail "$what: $w x $h is outside 675 x 600 ... 1800 x 1600"
    [ $(( (w * 800 - h * 900) * (w * 800 - h * 900) )) -le $(( 1800 * 1800 )) ] \
      || fail "$what: $w x $h is not at the aspect ratio 9 : 8"
  elif [ "$w" != "$want_w" ] || [ "$h" != "$want_h" ]; then
    fail "$what: editor $w x $h, expected $want_w x $want_h"
  fi
}

# Drags the editor's bottom right corner by (dx, dy), as a user does with the mouse.
drag_corner() {
  local w h x y
  read -r w h x y <<<"$(editor_box)"
  local from_x=$((x + w - 6)) from_y=$((y + h - 6))
  xdotool mousemove "$from_x" "$from_y" sleep 0.3 mousedown 1 sleep 0.2 \
    mousemove $((from_x + $1 / 2)) $((from_y + $2 / 2)) sleep 0.2 \
    mousemove $((from_x + $1)) $((from_y + $2)) sleep 0.2 mouseup 1
}

start_app
xdotool windowmove "$window" 10 10
check_editor "first start" 900 800

drag_corner 450 400
check_editor "dragged to 150 %" 1350 1200
drag_corner 1000 1000
check_editor "dragged past 200 %" 1800 1600
drag_corner -1600 -1400
check_editor "dragged below 75 %" 675 600
drag_corner 200 40
check_editor "dragged off the aspect ratio" limits

# Another program (a window manager) resizes the window outside the limits.
xdotool windowsize "$window" 300 200
check_editor "window resized to 300 x 200" limits
xdotool windowsize "$window" 2300 1950
check_editor "window resized to 2300 x 1950" limits

# The size the app had when it closed is the size it opens at.
read -r w h _ _ <<<"$(editor_box)"
drag_corner $((1125 - w)) $((1000 - h))
check_editor "dragged to 125 %" 1125 1000
close_app "$app_pid" || fail "closing failed"
app_pid=""
grep -q 'name="editorScale" val="1.25' "$home/.config/Mistvale.settings" \
  || fail "the settings hold no editor scale of 1.25 ($(grep editorScale "$home/.config/Mistvale.settings" || echo none))"
start_app
check_editor "started again" 1125 1000

# "Reset to default state" makes a new processor and editor; the window keeps its size. A preset is
# picked first, so that the reset shows (the knobs go back to their defaults).
read -r w h x y <<<"$(editor_box)"
xdotool mousemove $((x + 788 * w / 900)) $((y + 26 * w / 900)) click 1 sleep 0.5 key Down Down Down Down Return
check_editor "preset picked" 1125 1000
cp "$work/shot.png" "$work/before-reset.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 30)) $((Y + 12)) click 1 sleep 0.5 key Up Return
check_editor "reset to the default state" 1125 1000
[ "$(compare -metric AE "$work/before-reset.png" "$work/shot.png" null: 2>&1 || true)" != "0" ] \
  || fail "the reset changed nothing on screen"

# A user preset that appears while the app runs (as mistvale-cli or another instance saves one): with
# nothing loaded, the editor's "previous" button loads the last entry of its list, this preset. The
# state the app keeps on closing holds its values.
presets="$home/.local/share/Mistvale/Presets"
mkdir -p "$presets"
cat >"$presets/Script Pad.mvpreset" <<'PRESET'
<?xml version="1.0" encoding="UTF-8"?>
<MistvalePreset format="1" name="Script Pad">
  <PARAM id="mix" value="0.125"/>
  <PARAM id="grainSize" value="321"/>
</MistvalePreset>
PRESET
read -r w h x y <<<"$(editor_box)"
xdotool mousemove $((x + 597 * w / 900)) $((y + 724 * w / 900)) click 1
close_app "$app_pid" || fail "closing failed"
app_pid=""
for expected in mix=0.125 grainSize=321; do
  got="$(python3 "$here/tests/app/app_settings.py" param "$home/.config/Mistvale.settings" "${expected%%=*}")"
  python3 -c 'import sys; sys.exit(float(sys.argv[1]) != float(sys.argv[2]))' "$got" "${expected#*=}" \
    || fail "after the user preset, ${expected%%=*} is $got, not ${expected#*=}"
done

[ "$status" -eq 0 ] && echo "PASS: the editor scales by its corner within 75 % ... 200 % at its aspect ratio and keeps its size across restarts"
exit "$status"
