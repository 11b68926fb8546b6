#!/usr/bin/env bash
# Opens the LV2's editor in a minimal LV2 host (tests/hosts/Lv2UiProbe.cpp) on a virtual display
# of its own: a change made inside the plug-in must reach the host's control port through the editor,
# once, and a value the host set must not come back. The Mix parameter's port and default are read
# from the bundle with lilv.
# Usage: test-lv2-editor-ports.sh <bundle.lv2> <lv2-ui-probe>
set -euo pipefail

bundle="${1:?usage: $0 <bundle.lv2> <lv2-ui-probe>}"
probe="${2:?usage: $0 <bundle.lv2> <lv2-ui-probe>}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
source "$here/tests/app/standalone-display.sh"

begin_app_test "$probe" Xvfb lv2info lv2ls cc
bundle="$(cd "$bundle" && pwd)"
uri="$(LV2_PATH="$(dirname "$bundle")" lv2ls | grep -m 1 .)"
start_display

# lv2info prints one "Port N:" section per port, its symbol and default among the lines.
LV2_PATH="$(dirname "$bundle")" lv2info "$uri" >"$work/info.txt"
read -r port default < <(awk '
  /^\tPort [0-9]+:/ { port = $2; sub(":", "", port) }
  /Symbol: +mix$/ { found = port }
  /Default:/ && found != "" && port == found { print found, $2; exit }' "$work/info.txt")
[ -n "${port:-}" ] || { echo "FAIL: lilv lists no port for mix"; cat "$work/info.txt"; exit 1; }

if timeout 60 "$probe" "$bundle/libMistvale.so" "$uri" "$port" mix "$default" >"$work/probe.txt" 2>&1; then
  sed 's/^/  /' "$work/probe.txt"
  echo "PASS: the LV2's editor tells the host of the plug-in's own changes through the parameter's port"
else
  echo "FAIL: the editor and the host's ports disagree"; cat "$work/probe.txt"; exit 1
fi
