#!/usr/bin/env bash
# A failing start-up hook ends the process with status 101 after the window was created.
set -uo pipefail
out=$(timeout 60 "$1" 2>&1)
status=$?
echo "$out"
[ "$status" = 101 ] || { echo "FAIL: exit status $status"; exit 1; }
echo "$out" | grep -q "hook: window main exists" || { echo "FAIL: the hook ran before the window"; exit 1; }
echo "$out" | grep -q "^Failed to setup app: the test hook failed$" || { echo "FAIL: message"; exit 1; }
echo "failing hook test passed"
