#!/usr/bin/env bash
# The program with the asset test page: the page's checks pass, and only the local page wrote.
# Usage: scheme_program_test.sh PROGRAM
set -uo pipefail
prog=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null; exit 1; }
. "$(dirname "$0")/../support/program.sh"

mkdir "$work/run"
(cd "$work/run" && exec "$prog") >"$work/out.txt" 2>&1 &
pid=$!
wait_for_line "$work/out.txt" "asset-test: done" "$pid"
grep -a "asset-test:" "$work/out.txt"
grep -aq "asset-test: done 0 failed" "$work/out.txt" || fail "the page's checks did not all pass"
[ -f "$work/run/local.bin" ] || fail "the local page's write did not arrive"
[ -f "$work/run/own-frame.bin" ] || fail "the write of the frame on the application origin did not arrive"
[ ! -e "$work/run/from-frame.bin" ] || fail "a refused frame wrote a file"
echo "asset scheme program test passed"
