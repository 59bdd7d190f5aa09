#!/usr/bin/env bash
# The real program under Xvfb: the page's script runs, the window is 600x600 and cannot be
# resized, it carries its title and icon, closing it ends the process with status 0, and the web
# view's data folder survives between runs. Usage: program_test.sh RIVELLO WM_CLOSE
set -uo pipefail
prog=$1 wm_close=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null; exit 1; }
. "$(dirname "$0")/../support/program.sh"

run_once() {
  "$prog" --ignored-argument extra >"$work/out.txt" 2>&1 &
  pid=$!
  wait_for_line "$work/out.txt" "rivello: page started" "$pid"
  id=$(xdotool search --onlyvisible --name '^Rivello$' | head -n1)
  [ -n "$id" ] || fail "no window titled Rivello"
}

run_once
geom=$(xwininfo -id "$id")
echo "$geom" | grep -q 'Width: 600' || fail "window width: $geom"
echo "$geom" | grep -q 'Height: 600' || fail "window height: $geom"
hints=$(xprop -id "$id" WM_NORMAL_HINTS)
echo "$hints" | grep -q 'minimum size: 600 by 600' || fail "min size hints: $hints"
echo "$hints" | grep -q 'maximum size: 600 by 600' || fail "max size hints: $hints"
xprop -id "$id" WM_NAME | grep -q '"Rivello"' || fail "title"
xprop -id "$id" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "no 32x32 window icon"

close_window "$wm_close" "$id" "$pid"
[ "$close_status" = 0 ] || fail "exit status $close_status after the close"
[ -d "$XDG_DATA_HOME/org.rivello.app" ] || fail "no data folder org.rivello.app"
touch "$XDG_DATA_HOME/org.rivello.app/kept"

run_once
close_window "$wm_close" "$id" "$pid"
[ -e "$XDG_DATA_HOME/org.rivello.app/kept" ] || fail "the data folder did not survive"
echo "program test passed"
