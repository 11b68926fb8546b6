# Sourced by the tests that run under JACK: use_jack joins the test fixture's JACK server when ctest
# runs the test (MISTVALE_FIXTURES), or starts a server of the test's own (dummy driver, its own
# name, stopped by its PID in $jackd_pid) when the script runs by hand. Either way nothing may start
# a default server. Expects $work (a scratch folder) to be set.
use_jack() {
  export JACK_NO_START_SERVER=1
  if [ -n "${MISTVALE_FIXTURES:-}" ] && [ -f "$MISTVALE_FIXTURES/jack" ]; then
    JACK_DEFAULT_SERVER="$(cut -d' ' -f1 "$MISTVALE_FIXTURES/jack")"
    export JACK_DEFAULT_SERVER
    jack_lsp >/dev/null 2>&1 || { echo "FAIL: the fixture's JACK server $JACK_DEFAULT_SERVER takes no clients"; exit 1; }
    return 0
  fi
  export JACK_DEFAULT_SERVER="mistvale-test-$$-$RANDOM"
  jackd -n "$JACK_DEFAULT_SERVER" --no-realtime --sync --timeout 5000 -d dummy -r 48000 -p 256 -C 2 -P 2 \
    >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  for _ in $(seq 1 100); do
    jack_lsp >/dev/null 2>&1 && return 0
    kill -0 "$jackd_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: jackd did not start"; cat "$work/jackd.log"; exit 1
}

# No JACK server at all for what follows: a name no server has.
hide_jack() {
  export JACK_NO_START_SERVER=1
  export JACK_DEFAULT_SERVER="mistvale-no-server-$$"
}
