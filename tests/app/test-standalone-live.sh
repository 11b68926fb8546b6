#!/usr/bin/env bash
# The app played live, under a JACK server of this test's own (dummy driver, its own server name,
# started and stopped by its PID) on a virtual display, measured through its JACK ports by a small
# JACK client (tests/app/jack_probe.py):
#  - a first start on JACK: a tone fed into Mistvale:in_1/2 comes out processed, not silence;
#  - a first start without JACK (ALSA): the framework's input mute stays on;
#  - JACK transport: with jack_transport as timebase master, the synced delay's echoes (a quarter
#    note) are spaced for 90 BPM, then for 140 BPM after the tempo changes;
#  - MIDI clock at 100 BPM, each pulse moved by up to +-1 ms of jitter, from a JACK MIDI client into
#    Mistvale-midi:in, two seconds before the first click: the echoes are spaced for 100 BPM;
#  - a tempo typed into the title bar (87 BPM) is kept in the settings file, and after a restart the
#    echoes are spaced for it.
# Usage: test-standalone-live.sh <path to the Mistvale app> <folder for the logs>
set -euo pipefail

app="${1:?usage: $0 <app> <output folder>}"
out_dir="${2:?usage: $0 <app> <output folder>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
timeout_seconds="${MISTVALE_WINDOW_TIMEOUT:-30}"

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb import convert cc jackd jack_lsp jack_transport xdotool
# Debian's interpreter, which python3-jack-client and python3-numpy serve.
py=/usr/bin/python3
"$py" -c 'import jack, numpy' 2>/dev/null || { echo "FAIL: python3-jack-client or python3-numpy is missing (run scripts/setup.sh)"; exit 1; }
probe="$here/tests/app/jack_probe.py"
settings_tool="$here/tests/app/app_settings.py"
cli="${3:?usage: $0 <app> <output folder> <mistvale-cli>}"
mkdir -p "$out_dir"
log="$out_dir/standalone-live"
: >"$log.measured.txt"
start_display

transport_pid=""
stop_live_test() {
  if [ -n "$transport_pid" ] && kill "$transport_pid" 2>/dev/null; then wait "$transport_pid" 2>/dev/null || true; fi
  stop_test
}
trap stop_live_test EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }
note() { echo "$*" | tee -a "$log.measured.txt"; }

# Starts the app with this home and waits for its editor and, under JACK, its ports.
start_app() {
  local home="$1" name="$2" ports="${3:-yes}"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$log.app-$name.txt" 2>&1 &
  app_pid=$!
  wait_for_editor "$app_pid" "$timeout_seconds" || { fail "$name: the editor did not appear"; return 1; }
  [ "$ports" = yes ] || return 0
  local deadline=$((SECONDS + timeout_seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(jack_lsp 2>/dev/null | grep -c -E '^Mistvale:(in|out)_|^Mistvale-midi:in$')" -ge 5 ] && return 0
    sleep 0.5
  done
  fail "$name: the app's JACK ports did not appear ($(jack_lsp | tr '\n' ' '))"
  return 1
}

stop_app() {
  close_app "$app_pid" || fail "$1: closing failed"
  app_pid=""
}

# Plays and records through the app (arguments for jack_probe.py play-record); the JSON result in $log.$1.json.
measure() {
  local name="$1"
  shift
  timeout 90 "$py" "$probe" play-record --out "$log.$name.json" "$@" >/dev/null 2>"$log.$name.err" \
    || { fail "$name: the probe failed ($(tail -n 3 "$log.$name.err"))"; return 1; }
}

json() { "$py" -c 'import json,sys; v=json.load(open(sys.argv[1]))[sys.argv[2]]; print("none" if v is None else v)' "$log.$1.json" "$2"; }

# Checks the echo spacing of measurement $1 against a quarter note at $2 BPM, within 1 %.
check_spacing() {
  local name="$1" bpm="$2" spacing
  spacing="$(json "$name" echo_spacing)"
  if ! "$py" - "$spacing" "$bpm" <<'PY'; then
import sys
spacing, bpm = sys.argv[1], float(sys.argv[2])
expected = 60.0 / bpm
sys.exit(0 if spacing != "none" and abs(float(spacing) - expected) <= 0.01 * expected else 1)
PY
    fail "$name: echoes $spacing s apart, a quarter note at $bpm BPM is $("$py" -c "print(round(60/$bpm,4))") s (peaks: $(json "$name" peaks))"
    return
  fi
  note "$name: echo spacing $spacing s, expected $("$py" -c "print(round(60/$bpm,4))") s for $bpm BPM (tempo found: $("$py" -c "print(round(60/$spacing,2))") BPM)"
}

use_jack

# --- A first start on JACK: the input is on, and what goes in comes out processed.
home="$work/home-first"
mkdir -p "$home/.config"
if start_app "$home" first-start; then
  measure first-start --seconds 3 --signal tone
  if "$py" - "$log.first-start.json" <<'PY'; then
import json, sys
r = json.load(open(sys.argv[1]))
# Not silence, and not the input passed through: the effect's own sound (grains, delay, reverb).
sys.exit(0 if r["output_rms"] > 0.02 and r["difference_rms"] > 0.05 else 1)
PY
    note "first start on JACK: output RMS $(json first-start output_rms) for an input of RMS $(json first-start input_rms), differing from it by RMS $(json first-start difference_rms)"
  else
    fail "first start on JACK: the output is silent or the input unchanged ($(cat "$log.first-start.json"))"
  fi
  stop_app first-start
fi
[ "$("$py" "$settings_tool" get "$home/.config/Mistvale.settings" muteInputJack)" = 0 ] \
  || fail "first start on JACK: the input's mute under JACK is not kept as off"

# --- A first start without JACK: the framework's guard keeps the input muted.
hide_jack
home="$work/home-alsa"
mkdir -p "$home/.config"
if start_app "$home" alsa-first-start no; then
  sleep 1
  # The framework's notice of the mute is a pale yellow bar above the editor.
  import -window root "$work/alsa.png"
  bar="$(convert "$work/alsa.png" -alpha off -fill black +opaque "#FAFAD2" -fill white -opaque "#FAFAD2" \
    -format '%[fx:int(mean*w*h+0.5)]' info:)"
  [ "$bar" -ge 5000 ] || fail "first start without JACK: no notice that the input is muted ($bar pixels of it)"
  stop_app alsa-first-start
fi
[ "$("$py" "$settings_tool" get "$home/.config/Mistvale.settings" shouldMuteInput)" = 1 ] \
  || fail "first start without JACK: the input was not muted"
note "first start without JACK: input muted (the framework's notice on screen, shouldMuteInput=1 saved)"

use_jack

# A state whose wet signal is the synced delay's echoes of a quarter note: grains that replay the
# input at once, no reverb, no modulation, feedback 0.6.
"$cli" state save "$work/echo.mistvale" -q --set mix=1 --set position=0.99 --set spray=0 --set pitchSpray=0 \
  --set spread=0 --set delaySync=on --set delayDiv=1/4 --set delayFb=0.6 --set delayMix=1 --set delayMod=0 \
  --set delayTone=1 --set delayPing=off --set revMix=0

# --- JACK transport, from jack_transport as timebase master.
home="$work/home-transport"
mkdir -p "$home/.config"
"$py" "$settings_tool" write "$home/.config/Mistvale.settings" --state "$work/echo.mistvale" tempoSource=jack
mkfifo "$work/transport"
jack_transport <"$work/transport" >"$log.transport.txt" 2>&1 &
transport_pid=$!
exec 4>"$work/transport"
printf 'master\ntempo 90\nplay\n' >&4
if start_app "$home" transport; then
  measure transport-90 --seconds 7 --every 3 && check_spacing transport-90 90
  printf 'tempo 140\n' >&4
  sleep 0.5
  measure transport-140 --seconds 7 --every 3 && check_spacing transport-140 140
  stop_app transport
fi
exec 4>&-
wait "$transport_pid" 2>/dev/null || true
transport_pid=""

# --- MIDI clock at 100 BPM into the app's JACK MIDI port.
home="$work/home-clock"
mkdir -p "$home/.config"
"$py" "$settings_tool" write "$home/.config/Mistvale.settings" --state "$work/echo.mistvale" tempoSource=midiClock \
  midiClockInput=jack
if start_app "$home" clock; then
  measure clock-100 --seconds 9 --every 3 --first-click 2.5 --clock 100 --jitter 1 && check_spacing clock-100 100
  stop_app clock
fi

# --- A typed tempo: double-click the tempo in the title bar, type 87, Return; it survives a restart.
home="$work/home-typed"
mkdir -p "$home/.config"
"$py" "$settings_tool" write "$home/.config/Mistvale.settings" --state "$work/echo.mistvale"
if start_app "$home" typed; then
  window="$(xdotool search --name '^Mistvale$' | head -n 1)"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The tempo sits at the right of the title bar, left of the window's own buttons.
  xdotool mousemove $((X + WIDTH - 200)) $((Y + 14)) click --repeat 2 --delay 80 1
  sleep 0.5
  xdotool type --delay 50 87
  xdotool key Return
  sleep 0.5
  stop_app typed
fi
typed="$("$py" "$settings_tool" get "$home/.config/Mistvale.settings" tempoBpm)"
source_kept="$("$py" "$settings_tool" get "$home/.config/Mistvale.settings" tempoSource)"
[ "$typed" = "87.00" ] && [ "$source_kept" = own ] \
  || fail "typed tempo: the settings file holds tempo '$typed' from '$source_kept', not 87 of its own"
if start_app "$home" typed-restart; then
  measure typed-87 --seconds 7 --every 3 && check_spacing typed-87 87
  stop_app typed-restart
fi

[ "$status" -eq 0 ] && echo "PASS: the app is heard at once on JACK, muted on ALSA, and its delay follows JACK transport, MIDI clock and a typed tempo (see $log.measured.txt)"
cat "$log.measured.txt"
exit "$status"
