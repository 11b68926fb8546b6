#!/usr/bin/env bash
# Checks the LV2 bundle's description: every Turtle file must parse (serdi), and what lv2_validate
# (sord_validate against the installed LV2 schemas) finds must be no more than the recorded baseline
# of complaints about the description JUCE writes. Records are compared with the bundle's path and
# blank-node names taken out, one record per line.
# Usage: test-lv2-validate.sh <bundle.lv2> <baseline file> [--update]
set -euo pipefail

bundle="${1:?usage: $0 <bundle.lv2> <baseline> [--update]}"
baseline="${2:?usage: $0 <bundle.lv2> <baseline> [--update]}"
update="${3:-}"

for tool in serdi sord_validate lv2_validate; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (run scripts/setup.sh --tests)"; exit 1; }
done
[ -f "$bundle/manifest.ttl" ] || { echo "FAIL: no LV2 bundle at $bundle"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failed=0
ttls=("$bundle"/manifest.ttl "$bundle"/dsp.ttl)
[ -f "$bundle/ui.ttl" ] && ttls+=("$bundle/ui.ttl")
[ -f "$bundle/presets.ttl" ] && ttls+=("$bundle/presets.ttl")

for ttl in "${ttls[@]}"; do
  if ! serdi -q -i turtle -o ntriples "$ttl" >/dev/null 2>"$work/serdi.err"; then
    echo "FAIL: $(basename "$ttl") does not parse:"; cat "$work/serdi.err"; failed=1
  fi
done

# lv2_validate exits 1 whenever it has a complaint; the records decide.
lv2_validate "${ttls[@]}" >"$work/raw.txt" 2>&1 || true
bundle_path="$(cd "$bundle" && pwd)"

# One line per record: "error: text | subject | predicate | object", paths and blank nodes neutral.
sed -e "s|file://$bundle_path|BUNDLE|g" -e "s|$bundle_path|BUNDLE|g" "$work/raw.txt" |
  awk '
    /^(error|warning):/ { if (record != "") print record; record = $0; next }
    /^Found [0-9]+ (errors|warnings)/ || /^Skipping file/ { next }
    /^[ \t]*$/ { next }
    { line = $0; sub(/^[ \t]+/, "", line); if (line ~ /^b[0-9]+$/) line = "_:b"; record = record " | " line }
    END { if (record != "") print record }
  ' | LC_ALL=C sort -u >"$work/records.txt"

if [ "$update" = "--update" ]; then
  {
    echo "# lv2_validate's complaints about the Mistvale LV2 description, one record per line: JUCE 7.0.5"
    echo "# writes lv2:portProperty on patch parameters, doap terms on the plug-in, a UI's features as"
    echo "# extension data and an unlabelled Program state property. Anything not listed here fails"
    echo "# the lv2_validate test. Rewrite with: tests/hosts/test-lv2-validate.sh BUNDLE THIS_FILE --update"
    cat "$work/records.txt"
  } >"$baseline"
  echo "baseline written: $(wc -l <"$work/records.txt") records"
  exit "$failed"
fi

[ -f "$baseline" ] || { echo "FAIL: no baseline at $baseline"; exit 1; }
grep -v '^#' "$baseline" | LC_ALL=C sort -u >"$work/baseline.txt"

new="$(LC_ALL=C comm -23 "$work/records.txt" "$work/baseline.txt")"
gone="$(LC_ALL=C comm -13 "$work/records.txt" "$work/baseline.txt")"

if [ -n "$gone" ]; then
  echo "note: recorded complaints no longer raised (update the baseline):"
  echo "$gone" | sed 's/^/  /'
fi
if [ -n "$new" ]; then
  echo "FAIL: new complaints from lv2_validate:"
  echo "$new" | sed 's/^/  /'
  failed=1
fi

[ "$failed" -eq 0 ] && echo "PASS: ${#ttls[@]} Turtle files parse; $(wc -l <"$work/records.txt") known complaints, none new"
exit "$failed"
