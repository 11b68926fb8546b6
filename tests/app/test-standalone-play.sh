#!/usr/bin/env bash
# The app started to play a sound file, on JACK (the fixture's server, or one of its own):
#  - `mistvale --play FILE --loop --seconds N`: the file (a 330 Hz tone at 44.1 kHz, converted to
#    the server's rate) is heard at the app's output while the device's input is silent, and the
#    app quits by itself with status 0 after N seconds of audio;
#  - a file the app can't play (not a sound file, a FIFO) ends it with status 1 and the command-line
#    tool's one-line reason, within the time limit;
#  - a command line it can't follow (--play without a file, --seconds of nothing) ends it with status 2.
# Usage: test-standalone-play.sh <path to the Mistvale app> <folder for the logs> [<mistvale-cli>]
set -euo pipefail

app="${1:?usage: $0 <app> <output folder> [cli]}"
out_dir="${2:?usage: $0 <app> <output folder> [cli]}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
limit="${MISTVALE_WINDOW_TIMEOUT:-60}"

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb cc jackd jack_lsp python3 timeout
mkdir -p "$out_dir"
log="$out_dir/standalone-play"
start_display
use_jack

home="$work/home"
mkdir -p "$home/.config"
probe="$here/tests/app/jack_probe.py"
# Debian's interpreter, which python3-jack-client and python3-numpy serve.
py=/usr/bin/python3
"$py" -c 'import jack, numpy' 2>/dev/null || { echo "FAIL: python3-jack-client or python3-numpy is missing (run scripts/setup.sh)"; exit 1; }

status=0
fail() { echo "FAIL: $*"; status=1; }

# Twenty seconds of a 330 Hz tone, stereo, 16-bit, at 44.1 kHz.
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    frames = bytearray()
    for i in range(44100 * 20):
        v = int(0.4 * 32767 * math.sin(2 * math.pi * 330.0 * i / 44100))
        frames += struct.pack("<hh", v, v)
    w.writeframes(bytes(frames))
PY

# Runs the app with the arguments given; its exit status in $ran, its output in $log.$name.txt.
run_app() {
  local name="$1"
  shift
  ran=0
  HOME="$home" XDG_CONFIG_HOME="$home/.config" timeout "$limit" "$app" "$@" >"$log.$name.txt" 2>&1 || ran=$?
}

# --- The file plays at the output, and the app quits after its seconds of audio (on JACK they take
# at least as long to pass; the limit above bounds the other side).
started=$SECONDS
HOME="$home" XDG_CONFIG_HOME="$home/.config" timeout "$limit" "$app" --play "$work/tone.wav" --loop --seconds 8 \
  >"$log.plays.txt" 2>&1 &
app_pid=$!
timeout 90 "$py" "$probe" play-record --seconds 3 --signal none --out "$log.plays.json" >/dev/null 2>"$log.probe.txt" \
  || fail "the probe could not record the app ($(cat "$log.probe.txt"))"
played=0
wait "$app_pid" || played=$?
app_pid=""
[ "$played" -eq 0 ] || fail "with --seconds 8 the app ended with status $played, not 0 ($(tail -n 3 "$log.plays.txt"))"
[ $((SECONDS - started)) -ge 8 ] || fail "with --seconds 8 the app quit after $((SECONDS - started)) s"
python3 - "$log.plays.json" <<'PY' || fail "the file was not heard at the app's output ($(cat "$log.plays.json" 2>/dev/null))"
import json, sys
result = json.load(open(sys.argv[1]))
# The input is silent: what comes out is the file, through the effect, at its own pitch.
assert result["output_rms"] > 0.01, "output RMS %g" % result["output_rms"]
assert abs(result["output_hz"] - 330.0) < 3.0, "strongest frequency %g Hz" % result["output_hz"]
PY

# --- Files the app can't play: status 1 and the reader's reason, before any sound.
printf 'not a sound at all\n' >"$work/notes.wav"
mkfifo "$work/pipe.wav"
for case in "notes.wav:is not a sound file this tool can read" "pipe.wav:is a FIFO (named pipe), not a regular file"; do
  file="${case%%:*}"
  reason="${case#*:}"
  run_app "refused-$file" --play "$work/$file" --seconds 1
  [ "$ran" -eq 1 ] || fail "--play $file: status $ran, not 1"
  grep -qF "$reason" "$log.refused-$file.txt" || fail "--play $file: no '$reason' in: $(cat "$log.refused-$file.txt")"
done

# --- Command lines it can't follow: status 2, before any window.
for args in "--play" "--seconds nothing --play $work/tone.wav" "--loop"; do
  # shellcheck disable=SC2086
  run_app usage $args
  [ "$ran" -eq 2 ] || fail "'$args': status $ran, not 2 ($(cat "$log.usage.txt"))"
done

[ "$status" -eq 0 ] && echo "PASS: --play heard at the output and --seconds ended the app; hostile files and bad command lines refused with their reasons"
exit "$status"
