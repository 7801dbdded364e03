#!/usr/bin/env bash
# Runs one test executable for CTest.
#
# At exit LeakSanitizer stops every thread of the process from a tracer task to look for
# leaks. Now and then that tracer itself crashes ("Tracer caught signal 11"), most likely
# on a thread of the GL driver that is still winding down, and the run fails although every
# test case passed and no leak was reported. Only in exactly that case is the test run once
# more; any other failure, a reported leak included, fails at once.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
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
