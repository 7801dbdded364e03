#!/usr/bin/env bash
# Runs one test executable for CTest.
#
# At exit LeakSanitizer stops every thread of the process from a tracer task to look for
# leaks. Now and then that tracer itself crashes ("Tracer caught signal 11"), most likely
# on a thread of the GL driver that is still winding down, and the run fails although every
# test case passed and no leak was reported. Only in exactly that case is the test run once
# more; any other failure, a reported leak included, fails at once.
#
# With CORVANA_OWN_DISPLAY=1 (the tests that draw on the screen) the test gets an X server of
# its own, so that such tests can run side by side without taking each other's keyboard
# focus or covering the pixels another reads back.
out=$(mktemp)
xvfb_pid=
cleanup() {
  rm -f "$out"
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
}
trap cleanup EXIT
if [ "${CORVANA_OWN_DISPLAY:-0}" = 1 ]; then
  # Xvfb picks a free display itself and writes its number to the descriptor it is given.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 2000); do
    [ "$(wc -l <"$display_file")" -ge 1 ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.01
  done
  number=$(head -n1 "$display_file")
  rm -f "$display_file"
  if [ -z "$number" ]; then
    echo "run_test.sh: Xvfb did not start"
    exit 1
  fi
  export DISPLAY=":$number"
fi
"$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ] \
    && grep -q "LeakSanitizer has encountered a fatal error" "$out" \
    && ! grep -q "LeakSanitizer: detected memory leaks" "$out" \
    && grep -Eq "^Totals: [0-9]+ passed, 0 failed" "$out"; then
    echo "run_test.sh: the leak checker crashed after every case passed; running the test once more"
    "$@"
    rc=$?
fi
exit "$rc"
