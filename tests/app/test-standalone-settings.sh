#!/usr/bin/env bash
# Starts the standalone app on a virtual display over damaged settings files ($HOME/.config/
# Mistvale.settings, in a fresh home each time): garbage, a truncated file, a file nested 200000
# deep, one the framework's parser would loop over, a saved state that claims to be gigabytes
# long, states of garbage, hostile or NaN content.
# Each time the app must come up and show its editor, stay up, close the way a user closes it,
# and save settings whose processor state holds sane values: the defaults where the damage could
# not be read, the loaded values where it could.
# Usage: test-standalone-settings.sh <path to the Mistvale app> <folder for the logs> <mistvale-cli>
set -euo pipefail

app="${1:?usage: $0 <app> <output folder> <mistvale-cli>}"
out_dir="${2:?usage: $0 <app> <output folder> <mistvale-cli>}"
cli="${3:?usage: $0 <app> <output folder> <mistvale-cli>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
timeout_seconds="${MISTVALE_WINDOW_TIMEOUT:-30}"

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb import convert cc python3
mkdir -p "$out_dir"
start_display
# Every parameter's ID and range, as the processor has them.
"$cli" params --json >"$work/params.json"

# The cases: each writes a settings file and names the state its values must end up as.
python3 - "$work/cases" "$here/tests/fuzz/corpus" "$here/tests/app" <<'EOF'
import os, struct, sys
cases, corpus = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from app_settings import binary_text  # the framework's "<size>.<data>" text of a memory block

def block(xml):
    text = xml.encode()
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\0"

def settings(state_text):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="shouldMuteInput" val="1"/>\n'
            '  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' % state_text).encode()

preset = open(os.path.join(corpus, "preset-2.state"), "rb").read()
nan_state = "<PARAMS>" + "".join('<PARAM id="%s" value="nan"/>' % i for i in
    ("mix", "grainSize", "density", "outGain", "delayTime", "revMix", "freezeMode")) + "</PARAMS>"
hostile = '<!DOCTYPE PARAMS [<!ENTITY v "0.7">]><PARAMS><PARAM id="mix" value="&v;"/></PARAMS>'

all_cases = [
    # name, settings bytes, expected values ("default", "preset-2" or "in-range"), damaged file set aside?
    ("empty file", b"", "default", True),
    ("garbage", bytes(range(256)) * 40, "default", True),
    ("truncated", settings(binary_text(preset))[:300], "default", True),
    ("nested 200000 deep", b"<PROPERTIES>" + b"<a>" * 200000 + b"</a>" * 200000 + b"</PROPERTIES>", "default", True),
    ("instruction before text", b'<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="shouldMuteInput" val="1"/>'
        b"<?pi?>text</PROPERTIES>", "default", True),
    ("state claiming -1 bytes", settings("-1.ABCD"), "default", True),
    ("state claiming 2 GB", settings("2000000000.ABCD"), "default", True),
    ("state of garbage", settings(binary_text(os.urandom(2000))), "default", False),
    ("hostile state", settings(binary_text(block(hostile))), "default", False),
    ("state with NaN values", settings(binary_text(block(nan_state))), "in-range", False),
    ("good state", settings(binary_text(preset)), "preset-2", False),
    # The app's own keys, as a hostile file may hold them: they are bounded, the rest still loads.
    ("hostile app keys", settings(binary_text(preset)).replace(b"</PROPERTIES>",
        b'  <VALUE name="tempoSource" val="midiClock"/>\n  <VALUE name="tempoBpm" val="1e999"/>\n'
        b'  <VALUE name="midiClockInput" val="' + b"x" * 5000 + b'"/>\n'
        b'  <VALUE name="midiMappings" val="' + b"cc/1/74/mix " * 3000 + b'cc14/99/7/x note/1/1/mix"/>\n'
        b'  <VALUE name="muteInputJack" val="maybe"/>\n</PROPERTIES>'), "preset-2", False),
]
os.makedirs(cases)
for n, (name, data, expected, aside) in enumerate(all_cases):
    d = os.path.join(cases, "%02d" % n)
    os.makedirs(d)
    open(os.path.join(d, "name"), "w").write(name)
    open(os.path.join(d, "settings"), "wb").write(data)
    open(os.path.join(d, "expected"), "w").write(expected)
    open(os.path.join(d, "aside"), "w").write("yes" if aside else "no")
EOF

# Reads the settings the app saved and checks the state in them against the expectation.
check_saved() {
  python3 - "$1" "$2" "$here/tests/fuzz/corpus" "$work/params.json" "$here/tests/app" <<'EOF'
import json, os, re, sys, xml.etree.ElementTree as ET
saved, expected, corpus, params = sys.argv[1:5]
sys.path.insert(0, sys.argv[5])
from app_settings import from_binary_text as decode
RANGES = {p["id"]: (p["min"], p["max"]) for p in json.load(open(params))}

def values(block):
    text = block[8:8 + int.from_bytes(block[4:8], "little")].decode()
    return {e.get("id"): float(e.get("value")) for e in ET.fromstring(text) if e.get("id") in RANGES}

root = ET.parse(saved).getroot()
state = [v.get("val") for v in root if v.get("name") == "filterState"]
if not state:
    sys.exit("the saved settings hold no processor state")
got = values(decode(state[0]))
if set(got) != set(RANGES):
    sys.exit("the saved state lists %d of the %d parameters" % (len(got), len(RANGES)))
bad = [k for k, v in got.items() if not (RANGES[k][0] <= v <= RANGES[k][1])]
if bad:
    sys.exit("out of range: " + ", ".join("%s=%s" % (k, got[k]) for k in bad))
if expected != "in-range":
    want = values(open(os.path.join(corpus, expected + ".state"), "rb").read())
    differ = [k for k in RANGES if abs(got[k] - want[k]) > 1e-6]
    if differ:
        sys.exit("not the %s values: " % expected + ", ".join("%s=%s (not %s)" % (k, got[k], want[k]) for k in differ))
EOF
}

count_background() {
  convert "$1" -alpha off -fill black +opaque "#14171C" -fill white -opaque "#14171C" -format '%[fx:int(mean*w*h+0.5)]' info:
}

status=0
for case_dir in "$work"/cases/*; do
  name="$(cat "$case_dir/name")"
  home="$work/home-$(basename "$case_dir")"
  settings_file="$home/.config/Mistvale.settings"
  mkdir -p "$home/.config"
  cp "$case_dir/settings" "$settings_file"

  HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$out_dir/settings-$(basename "$case_dir").log" 2>&1 &
  app_pid=$!

  # Up, with the editor on screen (well over 100000 pixels of its background), and still up after.
  shown=0
  deadline=$((SECONDS + timeout_seconds))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$app_pid" 2>/dev/null; do
    sleep 1
    import -window root "$work/shot.png" 2>/dev/null || continue
    [ "$(count_background "$work/shot.png")" -ge 100000 ] && { shown=1; break; }
  done
  sleep 1
  problem=""
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && code=0 || code=$?
    problem="the app exited (status $code)"
  elif [ "$shown" -ne 1 ]; then
    problem="the editor did not appear"
  fi

  # Closed as a user closes it: the app saves its state into the settings file.
  if [ -z "$problem" ]; then
    "$work/close-window" Mistvale || problem="no window to close"
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
      problem="the app did not close"
    else
      wait "$app_pid" && code=0 || code=$?
      [ "$code" -eq 0 ] || problem="the app exited with status $code on closing"
    fi
  fi
  kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  app_pid=""

  if [ -z "$problem" ]; then
    problem="$(check_saved "$settings_file" "$(cat "$case_dir/expected")" 2>&1)" || true
  fi
  aside="no"
  [ -f "$settings_file.damaged" ] && aside="yes"
  if [ -z "$problem" ] && [ "$aside" != "$(cat "$case_dir/aside")" ]; then
    problem="the damaged file was set aside: $aside, expected $(cat "$case_dir/aside")"
  fi

  if [ -z "$problem" ]; then
    echo "ok    $name"
  else
    echo "FAIL  $name: $problem"
    status=1
  fi
done

[ "$status" -eq 0 ] && echo "PASS: the app survived every damaged settings file with sane values"
exit "$status"
