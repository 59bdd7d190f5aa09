#!/usr/bin/env bash
# The program with the test page: the page's checks pass, what it wrote is on disk, and closing
# the window as a user would ends the process with status 0.
# Usage: commands_test.sh PROGRAM WM_CLOSE
set -uo pipefail
prog=$1 wm_close=$2
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null; exit 1; }

# The page writes into the host's working folder.
mkdir "$work/run"
(cd "$work/run" && exec "$prog") >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q "program-test: done" "$work/out.txt" && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.1
done
grep "program-test:" "$work/out.txt"
grep -q "program-test: done 0 failed" "$work/out.txt" || fail "the page's checks did not all pass"

[ "$(od -An -tu1 "$work/run/out.bin" | tr -s ' ' | sed 's/^ //')" = "0 1 2 127 128 254 255" ] ||
  fail "out.bin does not hold the bytes the page wrote"

id=$(xdotool search --onlyvisible --name '^Rivello$' | head -n1)
[ -n "$id" ] || fail "no window titled Rivello"

# A real press on the drag handle (the page's top 28 pixels) moves the window by what the
# pointer moves: separate xdotool calls with pauses, as a hand would.
position() { xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'; }
# The page's own start_dragging began a move with no button held; a click ends it.
xdotool click 1; sleep 0.1
read -r x0 y0 < <(position)
px=$((x0 + 300)) py=$((y0 + 14))
xdotool mousemove "$px" "$py"; sleep 0.1
xdotool mousedown 1; sleep 0.1
for step in 1 2 3 4; do xdotool mousemove $((px + 20 * step)) $((py + 15 * step)); sleep 0.06; done
sleep 0.2
xdotool mouseup 1
moved=
for _ in $(seq 1 50); do
  read -r x1 y1 < <(position)
  [ "$x1" = $((x0 + 80)) ] && [ "$y1" = $((y0 + 60)) ] && { moved=1; break; }
  sleep 0.1
done
grep -q "program-test: handle pressed" "$work/out.txt" || fail "the press did not reach the page"
[ -n "$moved" ] || fail "the window did not follow the drag: from $x0,$y0 to $x1,$y1"
"$wm_close" "$id"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after the close"
wait "$pid"
status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after the close"
echo "program commands test passed"
