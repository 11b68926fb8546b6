#!/usr/bin/env bash
# Starts the standalone app on a virtual display, waits for its window, takes a screenshot and
# checks that the editor is really on screen (its background, the visualizer panel, the accent).
# Usage: test-standalone-window.sh <path to the Mistvale app> <folder for the screenshot>
set -euo pipefail

app="${1:?usage: $0 <app> <output folder>}"
out_dir="${2:?usage: $0 <app> <output folder>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
timeout_seconds="${MISTVALE_WINDOW_TIMEOUT:-30}"

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb import convert identify cc
mkdir -p "$out_dir"
screenshot="$out_dir/standalone-window.png"
rm -f "$screenshot"
start_display
echo "virtual display $DISPLAY"

# A fresh home, so the app neither reads nor writes anyone's real settings.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

# Pixels of one exact colour in the screenshot: everything else turns black, that colour white.
count_colour() {
  convert "$screenshot" -alpha off -fill black +opaque "#$1" -fill white -opaque "#$1" \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}

# The editor is 900 x 800; well over 100000 of its pixels are bare background.
background=0
deadline=$((SECONDS + timeout_seconds))
while [ "$SECONDS" -lt "$deadline" ]; do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "FAIL: the app exited early"; cat "$work/app.log"; exit 1
  fi
  sleep 1
  import -window root "$screenshot" 2>/dev/null || continue
  background="$(count_colour 14171C)"
  [ "$background" -ge 100000 ] && break
done

[ -f "$screenshot" ] || { echo "FAIL: no screenshot"; exit 1; }
colours="$(identify -format '%k' "$screenshot")"
panel="$(count_colour 0E1014)"
accent="$(count_colour 36D1C4)"
echo "screenshot $screenshot: $colours colours, $background background, $panel panel, $accent accent pixels"

status=0
[ "$colours" -ge 50 ] || { echo "FAIL: the screenshot is nearly blank"; status=1; }
[ "$background" -ge 100000 ] || { echo "FAIL: the editor background is not on screen"; status=1; }
[ "$panel" -ge 50000 ] || { echo "FAIL: the visualizer panel is not on screen"; status=1; }
[ "$accent" -ge 100 ] || { echo "FAIL: nothing is drawn in the accent colour"; status=1; }
[ "$status" -eq 0 ] && echo "PASS: the editor window is on screen"
exit "$status"
