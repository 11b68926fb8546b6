#!/usr/bin/env bash
# The standalone app outlives its JACK server. On a dummy server of this test's own (its own name,
# started and stopped by its PID; never the tests' shared one), with a MIDI source (jack_midiseq)
# connected to the app's MIDI input and connections of the user's own (one of the device's taken
# away, one added), the server is stopped and started again, MISTVALE_JACK_KILLS times (default 4),
# by SIGTERM and SIGKILL in turn. Each time the app must stay up, show "JACK server stopped —
# waiting for it" in its window (the notice bar's colour on screen) and in its log, and, once the
# server and the MIDI source are back, have exactly the connections it had, with the notice gone.
# At the end it must still play: a probe's signal comes out of it.
# Usage: test-standalone-jackloss.sh <path to the Mistvale app> <folder for the logs>
set -euo pipefail

app="${1:?usage: $0 <app> <output folder>}"
out_dir="${2:?usage: $0 <app> <output folder>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
timeout_seconds="${MISTVALE_WINDOW_TIMEOUT:-60}"
kills="${MISTVALE_JACK_KILLS:-4}"
py=/usr/bin/python3

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb import convert cc jackd jack_lsp jack_connect jack_disconnect jack_midiseq
mkdir -p "$out_dir"
log="$out_dir/standalone-jackloss"
start_display

seq_pid=""
killed_hard=0
# A server that was killed leaves its name in libjack's registry of servers, which holds eight: it
# is started once more under that name and stopped as a server should be.
stop_all() {
  if [ -n "$seq_pid" ] && kill "$seq_pid" 2>/dev/null; then wait "$seq_pid" 2>/dev/null || true; fi
  if [ -z "$jackd_pid" ] && [ "$killed_hard" -eq 1 ]; then
    jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy >/dev/null 2>&1 &
    jackd_pid=$!
    sleep 1.5
  fi
  stop_test
  # The semaphores of clients whose server was killed under them.
  rm -f /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
}
trap stop_all EXIT

export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="mistvale-loss-$$-$RANDOM"
status=0
fail() { echo "FAIL: $*"; status=1; }

# Waits until the command succeeds, the app still running; fails at the deadline or when the app is gone.
wait_for() {
  local deadline=$((SECONDS + timeout_seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$app_pid" 2>/dev/null || return 1
    "$@" && return 0
    sleep 0.3
  done
  return 1
}

start_server() {
  jackd -n "$JACK_DEFAULT_SERVER" --no-realtime --sync --timeout 5000 -d dummy -r 48000 -p 256 -C 2 -P 2 \
    >>"$log.jackd.txt" 2>&1 &
  jackd_pid=$!
  local deadline=$((SECONDS + timeout_seconds))
  until jack_lsp >/dev/null 2>&1; do
    kill -0 "$jackd_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || { fail "jackd did not start"; exit 1; }
    sleep 0.1
  done
}

stop_server() {
  kill "-$1" "$jackd_pid"
  wait "$jackd_pid" 2>/dev/null || true
  jackd_pid=""
  killed_hard=0
  if [ "$1" = KILL ]; then killed_hard=1; fi
  if [ -n "$seq_pid" ]; then
    kill "$seq_pid" 2>/dev/null || true
    wait "$seq_pid" 2>/dev/null || true
    seq_pid=""
  fi
}

# The user's MIDI source, back with the server as a session manager brings it back.
start_source() {
  jack_midiseq mvseq 48000 0 60 2000 >/dev/null 2>&1 &
  seq_pid=$!
  wait_for sh -c 'jack_lsp 2>/dev/null | grep -qx mvseq:out' || fail "the MIDI source did not start"
}

# The connections of the app's ports, one "port other" a line, sorted.
connections() {
  jack_lsp -c 2>/dev/null | "$py" -c '
import sys
port, out = None, set()
for line in sys.stdin:
    if line.startswith((" ", "\t")):
        if port.startswith(("Mistvale:", "Mistvale-midi:")):
            out.add(port + " " + line.strip())
    else:
        port = line.strip()
print("\n".join(sorted(out)))'
}

expected="$(printf '%s\n' 'Mistvale-midi:in mvseq:out' 'Mistvale:in_1 system:capture_1' \
  'Mistvale:out_1 system:playback_1' 'Mistvale:out_1 system:playback_2' 'Mistvale:out_2 system:playback_2')"
has_expected() { [ "$(connections)" = "$expected" ]; }

# Pixels of the notice bar's colour on screen.
notice_pixels() {
  import -window root "$work/shot.png" 2>/dev/null || { echo 0; return; }
  convert "$work/shot.png" -alpha off -fill black +opaque "#F2C14E" -fill white -opaque "#F2C14E" \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}
notice_shown() { [ "$(notice_pixels)" -ge 5000 ]; }
notice_gone() { [ "$(notice_pixels)" -lt 100 ]; }
waiting_logged() { [ "$(grep -c 'JACK server stopped — waiting for it' "$log.app.txt")" -ge "$1" ]; }

start_server
home="$work/home"
mkdir -p "$home/.config"
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$log.app.txt" 2>&1 &
app_pid=$!
wait_for_editor "$app_pid" "$timeout_seconds" || { fail "the editor did not appear"; exit 1; }
wait_for sh -c '[ "$(jack_lsp -c 2>/dev/null | grep -c "^   system:\(capture\|playback\)")" -ge 4 ]' \
  || fail "the app's ports were not connected ($(connections | tr '\n' ','))"

# The user's own connections: capture_2 no longer into in_2, out_1 into playback_2 as well, MIDI in.
start_source
jack_disconnect system:capture_2 Mistvale:in_2
jack_connect Mistvale:out_1 system:playback_2
jack_connect mvseq:out Mistvale-midi:in
wait_for has_expected || fail "the connections were not made ($(connections | tr '\n' ','))"
# The app trusts what it saw once the server was still there after it (it looks twice a second).
sleep 2

survived=0
for cycle in $(seq 1 "$kills"); do
  signal=TERM
  [ $((cycle % 2)) -eq 0 ] && signal=KILL
  stop_server "$signal"
  if ! wait_for notice_shown || ! wait_for waiting_logged "$cycle"; then
    kill -0 "$app_pid" 2>/dev/null || { fail "cycle $cycle ($signal): the app ended"; break; }
    fail "cycle $cycle ($signal): no word of the server's stop ($(notice_pixels) pixels of the notice)"
  fi
  start_server
  start_source
  if wait_for has_expected && wait_for notice_gone; then
    survived=$((survived + 1))
    echo "ok    cycle $cycle ($signal): the app is back with its ports and connections"
  else
    kill -0 "$app_pid" 2>/dev/null || { fail "cycle $cycle ($signal): the app ended"; break; }
    fail "cycle $cycle ($signal): not back as it was: $(connections | tr '\n' ',') (notice: $(notice_pixels) pixels)"
  fi
  # As a user would, the next stop comes a little later.
  sleep 2
done
echo "survived $survived of $kills stops of the JACK server"

# Still playing: a signal into the app comes out of it.
if kill -0 "$app_pid" 2>/dev/null && "$py" -c 'import jack, numpy' 2>/dev/null; then
  timeout 90 "$py" "$here/tests/app/jack_probe.py" play-record --seconds 2 --signal tone --out "$log.play.json" \
    >/dev/null 2>"$log.play.err" || fail "the probe failed ($(tail -n 3 "$log.play.err"))"
  rms="$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["output_rms"])' "$log.play.json" 2>/dev/null || echo 0)"
  "$py" -c 'import sys; sys.exit(0 if float(sys.argv[1]) > 1e-3 else 1)' "$rms" \
    || fail "nothing comes out of the app after the stops (output RMS $rms)"
fi

if kill -0 "$app_pid" 2>/dev/null; then
  close_app "$app_pid" || fail "closing failed"
else
  fail "the app ended"
fi
app_pid=""

[ "$status" -eq 0 ] && echo "PASS: the app outlived $kills stops of its JACK server, each time back with its ports and connections"
exit "$status"
