#!/usr/bin/env bash
# Runs the test build of the host in one mode and checks how it ends.
# Usage: host_test.sh HOST MODE
set -uo pipefail
host=$1 mode=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/backdrop-host.XXXXXX")
trap 'rm -rf "$work"' EXIT

hook_text="Unsupported platform, the window backdrop is supported only on Windows and on X11 or Wayland desktops"
fail() { echo "FAIL ($mode): $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

if [ "$mode" = screenshot ]; then
  timeout 240 "$host" screenshot "$work/screen.ppm" >"$work/out" 2>"$work/err"
  status=$?
  cat "$work/out"
  [ "$status" = 0 ] || fail "exit status $status"
  grep -q "^screenshot matches" "$work/out" || fail "no verdict"
  echo "screenshot test passed"
  exit 0
fi

timeout 240 "$host" "$mode" >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 101 ] || fail "exit status $status, expected 101"
grep -q "^window created: " "$work/out" || fail "the process ended before the window was created"
last=$(grep -v '^\s*$' "$work/err" | tail -n 1)

case $mode in
  no_main)
    grep -q "backdrop routine called" "$work/out" && fail "a handle was asked for without a window main"
    [ "$last" = 'unexpected absent value: there is no web-view window labelled "main"' ] || fail "message: $last"
    ;;
  no_window_handle)
    [ "$last" = "$hook_text: no window handle (unavailable)" ] || fail "message: $last"
    ;;
  unsupported_platform)
    case $last in "$hook_text: unsupported platform ("*")") ;; *) fail "message: $last" ;; esac
    ;;
  unsupported_version)
    [ "$last" = "$hook_text: unsupported Windows version (the backdrop effect is available only on Windows 7, Windows 10 version 1809 or newer and Windows 11)" ] \
      || fail "message: $last"
    ;;
  *) fail "unknown mode" ;;
esac
echo "$mode: status 101, \"$last\""
