# Sourced by the standalone app's test scripts: the scratch folder and the clean-up, a virtual
# display (the ctest fixture's, or one of its own), JACK (tests/common/jack.sh), the helper that
# closes a window the way a user does, and measurements of the editor on screen. Expects $here (the
# repository) to be set.

# shellcheck source=../common/jack.sh
. "$here/tests/common/jack.sh"

# Begins a test of the app: checks the app and the tools the test needs, makes the scratch folder
# $work, and stops what the test started ($app_pid, $jackd_pid, $xvfb_pid, each by its PID) when
# the script exits. Arguments: the app, then the tools.
begin_app_test() {
  local tool
  for tool in "${@:2}"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (run scripts/setup.sh --tests)"; exit 1; }
  done
  [ -x "$1" ] || { echo "FAIL: no app at $1"; exit 1; }
  work="$(mktemp -d)"
  app_pid=""
  jackd_pid=""
  xvfb_pid=""
  trap stop_test EXIT
}

stop_test() {
  local pid
  for pid in "$app_pid" "$jackd_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}

# Starts Xvfb on a free display (or, under ctest, takes the fixture's), exports DISPLAY and builds
# close-window. Closing a window needs
# WM_DELETE_WINDOW; with no window manager its atoms must be made before the app starts, on a display
# that keeps them (-noreset). Argument: the screen size, default 1280x1024.
# The display number comes from a high range, never :0: a JUCE program started without DISPLAY
# (mistvale-host, the unit tests) falls back to :0.0, and one that found a test's Xvfb there would
# die with it when the test stops it.
start_display() {
  local size="${1:-1280x1024}" display_fd number=""
  # Under ctest the fixture's display is shared (its screen fits every test's size).
  if [ -n "${MISTVALE_FIXTURES:-}" ] && [ -f "$MISTVALE_FIXTURES/display" ]; then
    number="$(cut -d' ' -f1 "$MISTVALE_FIXTURES/display")"
    export DISPLAY=":$number"
    cc -O2 -o "$work/close-window" "$here/tests/app/close-window.c" -lX11
    "$work/close-window" --intern
    return 0
  fi
  local first=$((100 + $$ % 400))
  for candidate in $(seq "$first" $((first + 50))); do
    [ -e "/tmp/.X$candidate-lock" ] || [ -e "/tmp/.X11-unix/X$candidate" ] && continue
    : >"$work/display"
    exec {display_fd}>"$work/display"
    Xvfb ":$candidate" -displayfd "$display_fd" -noreset -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec {display_fd}>&-
    # Xvfb writes the display's number once it accepts clients; it exits if another took the number.
    for _ in $(seq 1 100); do
      grep -q '^[0-9]' "$work/display" 2>/dev/null && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if grep -q '^[0-9]' "$work/display" 2>/dev/null; then
      number="$(head -n 1 "$work/display" | tr -d '[:space:]')"
      break
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  [ -n "$number" ] || { echo "FAIL: Xvfb did not start on a free display"; cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=":$number"
  cc -O2 -o "$work/close-window" "$here/tests/app/close-window.c" -lX11
  "$work/close-window" --intern
}

# The area of the screen in the editor's background colour, as "WIDTH HEIGHT X Y": the editor.
editor_box() {
  import -window root "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -alpha off -fill black +opaque "#14171C" -fill white -opaque "#14171C" -trim \
    -format '%w %h %X %Y' info: | tr -d '+'
}

# Waits until the editor is on screen (at least 100000 pixels of its background); fails when the
# app exits first or the time is up. Arguments: the app's PID, seconds.
wait_for_editor() {
  local pid="$1" deadline=$((SECONDS + $2)) count
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 1
    import -window root "$work/shot.png" 2>/dev/null || continue
    count="$(convert "$work/shot.png" -alpha off -fill black +opaque "#14171C" -fill white -opaque "#14171C" \
      -format '%[fx:int(mean*w*h+0.5)]' info:)"
    [ "$count" -ge 100000 ] && return 0
  done
  return 1
}

# Closes the app's window as a user does and waits for the app to exit with status 0.
close_app() {
  local pid="$1"
  "$work/close-window" Mistvale || { echo "no window to close"; return 1; }
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "the app did not close"; return 1; fi
  wait "$pid" || { echo "the app exited with status $? on closing"; return 1; }
}
