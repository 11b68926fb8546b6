#!/usr/bin/env bash
# The standalone app under JACK: with a JACK server of this test's own running (dummy driver, its
# own server name, started and stopped by its PID), the app started for the first time, as a user
# starts it, joins that server: its ports appear, connected to the server's playback and capture
# ports. Closed as a user closes it, it remembers JACK, and joins again at the next start; an app
# whose saved setup is ALSA stays on ALSA.
# Usage: test-standalone-jack.sh <path to the Mistvale app> <folder for the logs>
set -euo pipefail

app="${1:?usage: $0 <app> <output folder>}"
out_dir="${2:?usage: $0 <app> <output folder>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
timeout_seconds="${MISTVALE_WINDOW_TIMEOUT:-30}"

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb import convert cc jackd jack_lsp python3
mkdir -p "$out_dir"
log="$out_dir/standalone-jack"
start_display

# The app and jack_lsp meet the server by its name, and nothing may start another.
use_jack

home="$work/home"
settings_file="$home/.config/Mistvale.settings"
mkdir -p "$home/.config"

status=0
fail() { echo "FAIL: $*"; status=1; }

# Starts the app, waits for its JACK ports and checks them and their connections, then closes it.
run_and_check() {
  local run="$1" ports=""
  HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$log.app-$run.txt" 2>&1 &
  app_pid=$!

  local deadline=$((SECONDS + timeout_seconds))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$app_pid" 2>/dev/null; do
    ports="$(jack_lsp 2>/dev/null | grep '^Mistvale:' || true)"
    [ "$(echo "$ports" | grep -c ':out_')" -ge 2 ] && break
    sleep 0.5
  done
  jack_lsp -c >"$log.ports-$run.txt" 2>&1 || true

  kill -0 "$app_pid" 2>/dev/null || { fail "$run: the app exited"; app_pid=""; return; }
  for port in in_1 in_2 out_1 out_2; do
    echo "$ports" | grep -qx "Mistvale:$port" || fail "$run: no port Mistvale:$port (jack_lsp: $(jack_lsp | tr '\n' ' '))"
  done
  # jack_lsp -c lists each port followed by the ports it is connected to, indented.
  python3 - "$log.ports-$run.txt" <<'PY' || fail "$run: the app's ports are not connected to the server's"
import sys
connections, port = {}, None
for line in open(sys.argv[1]):
    if line.startswith((" ", "\t")):
        connections.setdefault(port, set()).add(line.strip())
    else:
        port = line.strip()
want = {"Mistvale:out_1": "system:playback_1", "Mistvale:out_2": "system:playback_2",
        "Mistvale:in_1": "system:capture_1", "Mistvale:in_2": "system:capture_2"}
missing = [p + " -> " + q for p, q in want.items() if q not in connections.get(p, set())]
if missing:
    sys.exit("missing: " + ", ".join(missing))
PY
  wait_for_editor "$app_pid" "$timeout_seconds" || fail "$run: the editor did not appear"
  close_app "$app_pid" || fail "$run: closing failed"
  app_pid=""
}

# A first start, with no settings: the app finds the running server and joins it.
run_and_check first-start
grep -Eq 'deviceType=("|&quot;)JACK' "$settings_file" 2>/dev/null \
  || fail "the app did not remember JACK in its settings ($(grep audioSetup "$settings_file" 2>/dev/null || echo none))"

# The next start opens the device setup it saved.
run_and_check second-start

# A device setup the user chose is kept: with ALSA saved, the app does not move to the running server.
alsa_home="$work/home-alsa"
mkdir -p "$alsa_home/.config"
cat >"$alsa_home/.config/Mistvale.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="ALSA"/>
  </VALUE>
</PROPERTIES>
XML
HOME="$alsa_home" XDG_CONFIG_HOME="$alsa_home/.config" "$app" >"$log.app-alsa.txt" 2>&1 &
app_pid=$!
if wait_for_editor "$app_pid" "$timeout_seconds"; then
  sleep 1
  ! jack_lsp 2>/dev/null | grep -q '^Mistvale:' || fail "with ALSA chosen, the app joined JACK anyway"
  close_app "$app_pid" || fail "ALSA start: closing failed"
else
  fail "ALSA start: the editor did not appear"
fi
app_pid=""

[ "$status" -eq 0 ] && echo "PASS: the app joined JACK server $JACK_DEFAULT_SERVER with its ports connected, again after a restart, and not when ALSA was chosen"
exit "$status"
