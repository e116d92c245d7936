#!/bin/sh
# Runs a test program twice at once, both runs sharing one
# QUORVANE_TEST_OUTPUT_DIR, as two runs of one built tree may: each run must
# pass on its own files, whatever the other writes beside them.
set -u
program="$1"
shift
if [ -n "${QUORVANE_TEST_OUTPUT_DIR:-}" ]; then
    own="$QUORVANE_TEST_OUTPUT_DIR/two_runs.$$"
    rm -rf "$own"
    mkdir -p "$own"
else
    own=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-two-runs-XXXXXX") || exit 1
fi
mkdir -p "$own/shared"
QUORVANE_TEST_OUTPUT_DIR="$own/shared" "$program" "$@" >"$own/first.log" 2>&1 &
first=$!
QUORVANE_TEST_OUTPUT_DIR="$own/shared" "$program" "$@" >"$own/second.log" 2>&1 &
second=$!
wait "$first"
firstStatus=$?
wait "$second"
secondStatus=$?
status=0
for run in first second; do
    eval "code=\$${run}Status"
    if [ "$code" -ne 0 ]; then
        echo "the $run run ended with $code; its failures:"
        grep -E '^\[  FAILED  \]|Failure' "$own/$run.log" | head -40
        status=1
    fi
done
rm -rf "$own"
exit "$status"
