#!/usr/bin/env bash
# The app records what it plays, on JACK (the fixture's server, or one of its own) and a virtual
# display:
#  - `mistvale --play FILE --record OUT --seconds S`: OUT equals `mistvale-cli render FILE --warm-up 0
#    --block N` (N the server's block size) sample for sample over the common span, from the first
#    sample: the app starts its effect as the tool's new one starts, its levels fading in from
#    silence. A dropped or repeated block, an extra gain or a take that starts a block late shows up;
#  - --record into a folder that does not exist, or over an existing file: status 1 and the reason;
#  - the app killed (SIGKILL) while it records: the take is a readable WAV holding, sample for
#    sample, at least the two seconds it had when it was killed.
# Usage: test-standalone-record.sh <path to the Mistvale app> <folder for the logs> <mistvale-cli>
set -euo pipefail

app="${1:?usage: $0 <app> <output folder> <cli>}"
out_dir="${2:?usage: $0 <app> <output folder> <cli>}"
cli="${3:?usage: $0 <app> <output folder> <cli>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
limit="${MISTVALE_WINDOW_TIMEOUT:-60}"

# shellcheck source=standalone-display.sh
. "$here/tests/app/standalone-display.sh"
begin_app_test "$app" Xvfb cc jackd jack_lsp jack_bufsize jack_samplerate timeout
mkdir -p "$out_dir"
log="$out_dir/standalone-record"
: >"$log.measured.txt"
start_display
use_jack
# Debian's interpreter, which python3-numpy serves.
py=/usr/bin/python3
"$py" -c 'import numpy' 2>/dev/null || { echo "FAIL: python3-numpy is missing (run scripts/setup.sh)"; exit 1; }

home="$work/home"
mkdir -p "$home/.config"
status=0
fail() { echo "FAIL: $*"; status=1; }
note() { echo "$*" | tee -a "$log.measured.txt"; }

block="$(jack_bufsize | grep -o '[0-9]\+' | head -n 1)"
rate="$(jack_samplerate | grep -o '[0-9]\+' | head -n 1)"
[ -n "$block" ] && [ -n "$rate" ] || { echo "FAIL: the JACK server's block size and rate are unknown"; exit 1; }

# Six seconds at the server's rate, stereo, 16-bit: two tones that come and go, and a little noise.
"$py" - "$work/in.wav" "$rate" <<'PY'
import math, random, struct, sys, wave
path, rate = sys.argv[1], int(sys.argv[2])
random.seed(3)
frames = bytearray()
for n in range(rate * 6):
    t = n / rate
    left = 0.4 * math.sin(2 * math.pi * 220 * t) * (1.0 if (n // (rate // 4)) % 2 == 0 else 0.3)
    right = 0.4 * math.sin(2 * math.pi * 330 * t + 1.0)
    frames += struct.pack("<hh", int((left + 0.05 * (random.random() - 0.5)) * 32767),
                          int((right + 0.05 * (random.random() - 0.5)) * 32767))
with wave.open(path, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(bytes(frames))
PY

# Compares a take with a render: prints what it found; fails unless they are equal from the first
# sample over at least $3 seconds. Arguments: take, render, seconds, what.
compare() {
  "$py" - "$1" "$2" "$3" "$rate" "$4" <<'PY'
import struct, sys
import numpy as np

def read(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "%s is not a WAV file" % path
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    channels, bits = fmt[1], fmt[5]
    assert bits == 32, "%s holds %d-bit samples, not 32-bit float" % (path, bits)
    frames = len(samples) // (4 * channels)
    return np.frombuffer(samples[:frames * 4 * channels], dtype="<f4").reshape(frames, channels)

take, render = read(sys.argv[1]), read(sys.argv[2])
seconds, rate, what = float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
common = min(len(take), len(render))
difference = np.abs(take[:common] - render[:common]).max(axis=1)
first = int(np.argmax(difference > 0)) if common and difference.max() > 0 else None
print("%s: the take holds %d frames (%.3f s), the render %d; over the %d in common the largest difference is %g "
      "(first at frame %s); the take's RMS %.4f"
      % (what, len(take), len(take) / rate, len(render), common, difference.max() if common else -1, first,
         float(np.sqrt((take[:common] ** 2).mean()))))
sys.exit(0 if common >= seconds * rate and first is None and float(np.sqrt((take ** 2).mean())) > 0.01 else 1)
PY
}

# --- The take against the tool's render: the default state, then a preset with long tails.
for preset in "" "Glitch Stutter" "Frozen Spectra"; do
  name="take-$(echo "${preset:-default}" | tr " " -)"
  rm -f "$work/$name.wav" "$work/$name-render.wav"
  ran=0
  HOME="$home" XDG_CONFIG_HOME="$home/.config" timeout "$limit" "$app" --play "$work/in.wav" \
    --record "$work/$name.wav" --seconds 4 ${preset:+--preset "$preset"} >"$log.$name.txt" 2>&1 || ran=$?
  [ "$ran" -eq 0 ] || { fail "$name: the app ended with status $ran ($(tail -n 3 "$log.$name.txt"))"; continue; }
  "$cli" render "$work/in.wav" "$work/$name-render.wav" --warm-up 0 --block "$block" -q ${preset:+--preset "$preset"} \
    || { fail "$name: mistvale-cli render failed"; continue; }
  if result="$(compare "$work/$name.wav" "$work/$name-render.wav" 3.5 "${preset:-the default state}, block $block")"; then
    note "$result"
  else
    fail "$result"
  fi
done

# --- Takes the app can't make: status 1 and the reason, and nothing written over.
printf 'an earlier take\n' >"$work/earlier.wav"
for case in "$work/nowhere/take.wav:does not exist" "$work/earlier.wav:already exists"; do
  target="${case%%:*}"
  reason="${case#*:}"
  ran=0
  HOME="$home" XDG_CONFIG_HOME="$home/.config" timeout "$limit" "$app" --play "$work/in.wav" --record "$target" \
    --seconds 1 >"$log.refused.txt" 2>&1 || ran=$?
  if [ "$ran" -ne 1 ] || ! grep -q "$reason" "$log.refused.txt"; then
    fail "--record $target: status $ran, not 1 with '$reason' ($(tail -n 2 "$log.refused.txt"))"
  fi
done
[ "$(cat "$work/earlier.wav")" = "an earlier take" ] || fail "an existing file was written over"

# --- Killed while it records: what it had written is a readable take. A client killed under a
# server can hold the server up for a while, so under ctest this runs on a server of its own, not
# on the fixture's that the other tests share.
if [ -n "${MISTVALE_FIXTURES:-}" ]; then
  MISTVALE_FIXTURES="" use_jack
  block="$(jack_bufsize | grep -o '[0-9]\+' | head -n 1)"
fi
rm -f "$work/killed.wav"
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" --play "$work/in.wav" --loop --record "$work/killed.wav" \
  >"$log.killed.txt" 2>&1 &
app_pid=$!
# Until the file's header counts two seconds (its data chunk's size), at most the time limit.
wanted=$((rate * 2 * 2 * 4))
deadline=$((SECONDS + limit))
held=0
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$app_pid" 2>/dev/null; do
  held="$("$py" - "$work/killed.wav" <<'PY' 2>/dev/null || echo 0
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
pos = 12
while pos + 8 <= len(data):
    kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    if kind == b"data":
        print(size)
        break
    pos += 8 + size + (size & 1)
else:
    print(0)
PY
)"
  [ "$held" -ge "$wanted" ] && break
  sleep 0.2
done
kill -KILL "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
if [ "$held" -lt "$wanted" ]; then
  fail "killed: the take's header never counted two seconds ($held bytes of data)"
else
  "$cli" render "$work/in.wav" "$work/killed-render.wav" --warm-up 0 --block "$block" -q -y
  if result="$(compare "$work/killed.wav" "$work/killed-render.wav" 2 "killed with SIGKILL")"; then
    note "$result"
  else
    fail "$result"
  fi
fi

[ "$status" -eq 0 ] && echo "PASS: the app's takes equal mistvale-cli's render sample for sample, a killed take is readable, and a take that can't be made is refused (see $log.measured.txt)"
cat "$log.measured.txt"
exit "$status"
