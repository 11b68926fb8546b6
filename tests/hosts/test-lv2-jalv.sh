#!/usr/bin/env bash
# Runs the LV2 in jalv, an LV2 host outside JUCE, under the tests' JACK server (dummy driver, no
# sound card, a server name no other run uses). jalv must instantiate the plug-in, list every
# parameter mistvale-cli lists, run it for a few seconds with JACK's transport position arriving,
# answer its console commands, and exit cleanly; the server must survive it.
# Usage: test-lv2-jalv.sh <bundle.lv2> <folder for the logs> <mistvale-cli> <plug-in URI>
set -euo pipefail

usage="usage: $0 <bundle.lv2> <log folder> <mistvale-cli> <plug-in URI>"
bundle="${1:?$usage}"
out_dir="${2:?$usage}"
cli="${3:?$usage}"
uri="${4:?$usage}"
run_seconds="${MISTVALE_JALV_SECONDS:-3}"
expected_parameters="$("$cli" params --json | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')"
mapfile -t preset_names < <("$cli" presets --json | python3 -c 'import json, sys; [print(p["name"]) for p in json.load(sys.stdin)]')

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

# The fixture's server under ctest, or one of this test's own; nothing may start a default server.
# shellcheck source=../common/jack.sh
. "$(dirname "$0")/../common/jack.sh"
use_jack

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
jack_lsp >/dev/null 2>&1 || fail "the JACK server died"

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
for name in "${preset_names[@]}"; do
  grep -qF "$uri/presets/" "$log.stdout.txt" && grep -qF "($name)" "$log.stdout.txt" || fail "jalv did not list the preset '$name'"
done
! grep -q "$uri:preset1" "$log.stdout.txt" || fail "jalv still lists the nameless program preset"

if [ "$failed" -ne 0 ]; then
  echo "--- jalv stdout"; cat "$log.stdout.txt"; echo "--- jalv stderr"; cat "$log.stderr.txt"
  exit 1
fi
echo "PASS: jalv ran the LV2 for ${run_seconds}s under JACK server $JACK_DEFAULT_SERVER and listed its $count parameters"
