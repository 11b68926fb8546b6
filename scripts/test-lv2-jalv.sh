#!/usr/bin/env bash
# Runs the LV2 in jalv, an LV2 host outside JUCE, under a JACK server of this test's own (dummy
# driver, no sound card, a server name no other run uses). jalv must instantiate the plug-in, list
# its 33 parameters, run it for a few seconds with JACK's transport position arriving, answer its
# console commands, and exit cleanly; the server must survive it.
# Usage: test-lv2-jalv.sh <bundle.lv2> <folder for the logs>
set -euo pipefail

bundle="${1:?usage: $0 <bundle.lv2> <log folder>}"
out_dir="${2:?usage: $0 <bundle.lv2> <log folder>}"
run_seconds="${MISTVALE_JALV_SECONDS:-3}"
uri="https://mistvale.audio/plugins/mistvale"
expected_parameters=33

for tool in jackd jalv; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (run scripts/setup.sh --tests)"; exit 1; }
done
[ -f "$bundle/manifest.ttl" ] || { echo "FAIL: no LV2 bundle at $bundle"; exit 1; }

mkdir -p "$out_dir"
log="$out_dir/lv2-jalv"
work="$(mktemp -d)"
jackd_pid=""
cleanup() {
  if [ -n "$jackd_pid" ]; then
    kill "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A server of our own: jalv and jackd meet by this name, and nothing may start a default server.
export JACK_DEFAULT_SERVER="mistvale-test-$$-$RANDOM"
export JACK_NO_START_SERVER=1
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 512 >"$log.jackd.txt" 2>&1 &
jackd_pid=$!

# The server takes clients once its socket (/dev/shm/jack_NAME_UID_0) is there.
for _ in $(seq 1 50); do
  ls /dev/shm/jack_"$JACK_DEFAULT_SERVER"_* >/dev/null 2>&1 && break
  kill -0 "$jackd_pid" 2>/dev/null || { echo "FAIL: jackd did not start"; cat "$log.jackd.txt"; exit 1; }
  sleep 0.1
done
sleep 0.5

# jalv reads console commands on stdin and quits at its end.
export LV2_PATH="$(cd "$(dirname "$bundle")" && pwd)"
status=0
{
  sleep 1
  echo "controls"
  echo "presets"
  sleep "$run_seconds"
  echo "monitors"
  sleep 0.5
} | timeout 60 jalv -n "mistvale-jalv-$$" -p "$uri" >"$log.stdout.txt" 2>"$log.stderr.txt" || status=$?

failed=0
fail() { echo "FAIL: $*"; failed=1; }

[ "$status" -eq 0 ] || fail "jalv exited with status $status (124 means it hung, above 128 a signal)"
grep -q "^Plugin: *$uri" "$log.stdout.txt" || fail "jalv did not load $uri"
grep -q "^Sample rate: *48000" "$log.stdout.txt" || fail "jalv did not run at the server's 48 kHz"
if grep -qiE "error|failed|segmentation|assert" "$log.stderr.txt"; then
  fail "jalv reported trouble:"; grep -iE "error|failed|segmentation|assert" "$log.stderr.txt" | sed 's/^/  /'
fi
kill -0 "$jackd_pid" 2>/dev/null || fail "the JACK server died"

# jalv names each parameter's control port by its symbol, the parameter's ID; all must be there,
# at their defaults (it hides the wrapper's own enable and free-wheeling ports).
listed="$(grep -oE '^(> )*[A-Za-z]+ =' "$log.stdout.txt" | sed -E 's/^(> )*//; s/ =$//' | sort -u)"
count="$(printf '%s\n' "$listed" | grep -c . || true)"
[ "$count" -eq "$expected_parameters" ] || fail "jalv listed $count parameters, not $expected_parameters"
for id in mix grainSize scanRate delayDiv freezeMode outGain; do
  printf '%s\n' "$listed" | grep -qx "$id" || fail "jalv did not list $id"
done
for value in "grainSize = 80.000000" "delayDiv = 4.000000" "delayPing = 1.000000" "crushBits = 16.000000"; do
  grep -qE "^(> )*$value\$" "$log.stdout.txt" || fail "jalv did not read $value"
done
# The factory presets, by name; the framework's nameless program preset is gone.
for name in "Init" "Endless Shimmer Pad" "Frozen Spectra" "Glitch Stutter" "Octave Choir" "Reverse Swells"; do
  grep -qF "$uri/presets/" "$log.stdout.txt" && grep -qF "($name)" "$log.stdout.txt" || fail "jalv did not list the preset '$name'"
done
! grep -q "$uri:preset1" "$log.stdout.txt" || fail "jalv still lists the nameless program preset"

if [ "$failed" -ne 0 ]; then
  echo "--- jalv stdout"; cat "$log.stdout.txt"; echo "--- jalv stderr"; cat "$log.stderr.txt"
  exit 1
fi
echo "PASS: jalv ran the LV2 for ${run_seconds}s under JACK server $JACK_DEFAULT_SERVER and listed its $count parameters"
