#!/usr/bin/env bash
# The program with the test page: the page's checks pass, what it wrote is on disk, a real press
# on the drag handle moves the window, a page from another origin is refused, and closing the
# window as a user would ends the process with status 0.
# Usage: commands_test.sh PROGRAM WM_CLOSE
set -uo pipefail
prog=$1 wm_close=$2
work=$(mktemp -d)
pid= server=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null; exit 1; }
. "$(dirname "$0")/../support/program.sh"
wait_for() { wait_for_line "$work/out.txt" "$1" "$pid"; }

# The host's working folder: the page writes there (as /proc/self/cwd) and a local web server
# serves the remote page from it; the page learns the server's port from the file "port".
mkdir "$work/run"
cp "$(dirname "$0")/remote.html" "$work/run/"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/run" >"$work/server.txt" 2>&1 &
server=$!
for _ in $(seq 1 100); do grep -q "port [0-9]" "$work/server.txt" && break; sleep 0.05; done
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.txt" | head -n1)
[ -n "$port" ] || fail "the web server did not start: $(cat "$work/server.txt")"
printf %s "$port" >"$work/run/port"

(cd "$work/run" && exec "$prog") >"$work/out.txt" 2>&1 &
pid=$!
wait_for "program-test: done"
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
# The move starts when the page's command reaches the host, which a busy machine delays, and
# follows the pointer's next motion: the button stays down and the pointer nudges until the
# window has followed (30 s at most).
moved=
for _ in $(seq 1 120); do
  xdotool mousemove $((px + 81)) $((py + 60)); sleep 0.05
  xdotool mousemove $((px + 80)) $((py + 60)); sleep 0.2
  read -r x1 y1 < <(position)
  [ "$x1" = $((x0 + 80)) ] && [ "$y1" = $((y0 + 60)) ] && { moved=1; break; }
done
xdotool mouseup 1
grep -q "program-test: handle pressed" "$work/out.txt" || fail "the press did not reach the page"
[ -n "$moved" ] || fail "the window did not follow the drag: from $x0,$y0 to $x1,$y1"

# After the press the page goes to the remote page, whose write the host refuses, and no file.
wait_for "program-test: remote sent"
grep "program-test: remote" "$work/out.txt"
[ -e "$work/run/remote.bin" ] && fail "the host carried out a command from another origin"
grep -q "program-test: remote sent, refused: Command plugin:fs|write_file not allowed by ACL" "$work/out.txt" ||
  fail "the remote page's command was not refused as not allowed"

close_window "$wm_close" "$id" "$pid"
pid=
[ "$close_status" = 0 ] || fail "exit status $close_status after the close"
echo "program commands test passed"
