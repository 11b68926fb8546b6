#!/usr/bin/env bash
# The test fixtures ctest shares between the tests that need them: one virtual display and one
# JACK server, started before the first of those tests and stopped after the last (the tests take
# turns on them). Each writes into DIR what the tests read (see use_display and use_jack in
# tests/common/jack.sh and tests/app/standalone-display.sh) and the PID that stops it.
# Usage: fixtures.sh start-display|stop-display|start-jack|stop-jack DIR
set -euo pipefail

action="${1:?usage: $0 start-display|stop-display|start-jack|stop-jack DIR}"
dir="${2:?usage: $0 $action DIR}"
mkdir -p "$dir"

# The display number comes from a high range, never :0: a JUCE program started without DISPLAY
# (mistvale-host, the unit tests) falls back to :0.0. Big enough for the editor at 200 %.
start_display() {
  command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is missing (run scripts/setup.sh --tests)"; exit 1; }
  local first=$((100 + $$ % 400)) candidate pid
  for candidate in $(seq "$first" $((first + 50))); do
    [ -e "/tmp/.X$candidate-lock" ] || [ -e "/tmp/.X11-unix/X$candidate" ] && continue
    : >"$dir/display.number"
    # Its own session, and nothing of ctest's: the display outlives this script, and ctest does not
    # wait for it.
    setsid Xvfb ":$candidate" -displayfd 3 -noreset -screen 0 2400x2000x24 -nolisten tcp \
      3>"$dir/display.number" </dev/null >"$dir/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      grep -q '^[0-9]' "$dir/display.number" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if grep -q '^[0-9]' "$dir/display.number" 2>/dev/null; then
      echo "$(head -n 1 "$dir/display.number" | tr -d '[:space:]') $pid" >"$dir/display"
      echo "display :$(cut -d' ' -f1 "$dir/display") (Xvfb $pid)"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
  done
  echo "FAIL: Xvfb did not start on a free display"; cat "$dir/xvfb.log"; exit 1
}

# In synchronous mode the server waits for every client each cycle: on a loaded machine a late
# client would otherwise miss a cycle.
start_jack() {
  command -v jackd >/dev/null || { echo "FAIL: jackd is missing (run scripts/setup.sh --tests)"; exit 1; }
  local name="mistvale-tests-$$-$RANDOM" pid
  setsid jackd -n "$name" --no-realtime --sync --timeout 5000 -d dummy -r 48000 -p 256 -C 2 -P 2 \
    </dev/null >"$dir/jackd.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    if JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
      echo "$name $pid" >"$dir/jack"
      echo "JACK server $name (jackd $pid)"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: jackd did not start"; cat "$dir/jackd.log"; exit 1
}

# Stops what FILE names and waits until it is gone.
stop() {
  local file="$dir/$1" pid
  [ -f "$file" ] || return 0
  pid="$(cut -d' ' -f2 "$file")"
  rm -f "$file"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

case "$action" in
  start-display) stop display; start_display ;;
  stop-display) stop display ;;
  start-jack) stop jack; start_jack ;;
  stop-jack) stop jack ;;
  *) echo "usage: $0 start-display|stop-display|start-jack|stop-jack DIR"; exit 2 ;;
esac
