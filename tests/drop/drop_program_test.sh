#!/usr/bin/env bash
# Real XDND drags on the program (its own main and assembly, with the drop test page) under Xvfb.
# Usage: drop_program_test.sh events|links|scopes|assets PROGRAM
#   events  three files dropped; files dragged in and out; plain text dragged and released; a
#           name that is not UTF-8 dropped (it comes as its file: URL)
#   links   web links released and dragged in and out; a list of files and links dropped
#   scopes  a file two folders below a dropped folder passes both scopes, and not before
#   assets  a dropped PNG named .jpg is served as image/png, a sibling refused, a rewrite served
# Needs RIVELLO_DRAG_SOURCE (tests/support/drop_files).
set -uo pipefail
check=$1 prog=$2
here=$(cd "$(dirname "$0")" && pwd)
drop=$here/../support/drop_files
work=$(mktemp -d)
out=$work/out.txt
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  grep -a 'drop-test ' "$out" 2>/dev/null
  exit 1
}

. "$here/../support/program.sh"

"$prog" >"$out" 2>&1 &
pid=$!
wait_for_line "$out" 'drop-test ready' "$pid"
grep -aq 'drop-test error' "$out" && fail "the test page failed"
win=$(xdotool search --onlyvisible --name '^Rivello$' | head -n1)
[ -n "$win" ] || fail "no window"

# The page's lines from line $1 on: "event NAME PAYLOAD" and "probe ..." without the prefix.
lines_from() { tail -n +"$1" "$out" | grep -a -o 'drop-test .*' | sed 's/^drop-test //; s/ *$//'; }
mark() { wc -l <"$out"; }
# Waits until the page has printed a line matching $2 after line $1, for at most 30 s.
wait_line() {
  for _ in $(seq 1 600); do
    lines_from "$1" | grep -q -- "$2" && return 0
    sleep 0.05
  done
  return 1
}
expect_lines() {  # mark, expected text (the page's lines after the mark, exactly)
  local got
  got=$(lines_from "$1")
  [ "$got" = "$2" ] || fail "expected the lines
$2
got
$got"
}

case "$check" in
  events)
    mkdir -p "$work/pics"
    a=$work/pics/one.png b="$work/pics/two words.jpg" c=$work/pics/three.webp
    touch "$a" "$b" "$c"
    # Away from the screen's origin, so that positions must be the web view's own.
    xdotool windowmove "$win" 200 150
    sleep 0.2
    m=$(($(mark) + 1))
    "$drop" "$win" 100 120 "$c" "$a" "$b" || fail "the drop"
    wait_line "$m" 'event host://file-drop ' || fail "no drop event"
    sleep 0.2
    json="{\"paths\":[\"$c\",\"$a\",\"$b\"],\"position\":{\"x\":100,\"y\":120}}"
    expect_lines "$m" "event host://file-drop-hover $json
event host://file-drop $json"

    m=$(($(mark) + 1))
    "$drop" --hover-and-leave "$win" 300 310 "$a" || fail "the drag in and out"
    wait_line "$m" 'event host://file-drop-cancelled' || fail "no cancel event"
    sleep 0.2
    expect_lines "$m" "event host://file-drop-hover {\"paths\":[\"$a\"],\"position\":{\"x\":300,\"y\":310}}
event host://file-drop-cancelled null"

    m=$(($(mark) + 1))
    "$drop" --text "plain words" "$win" 1 2 || fail "the text drag"
    wait_line "$m" 'event host://file-drop-hover ' || fail "no hover event for the text drag"
    sleep 0.5
    expect_lines "$m" 'event host://file-drop-hover {"paths":[],"position":{"x":1,"y":2}}'

    # A name that is not UTF-8 reaches the page as its file: URL, in the hover and in the drop.
    bad=$work/pics/$'bad\xff.png'
    touch "$bad"
    m=$(($(mark) + 1))
    "$drop" "$win" 2 3 "$bad" || fail "the drop of a name that is not UTF-8"
    wait_line "$m" 'event host://file-drop ' || fail "no drop event for a name that is not UTF-8"
    sleep 0.2
    json="{\"paths\":[\"file://$work/pics/bad%FF.png\"],\"position\":{\"x\":2,\"y\":3}}"
    expect_lines "$m" "event host://file-drop-hover $json
event host://file-drop $json"
    ;;
  links)
    mkdir -p "$work/pics"
    a=$work/pics/one.png c=$work/pics/three.webp
    touch "$a" "$c"
    # Web links hold no files: their hover has no paths, the drag is refused, and nothing else is
    # raised, whether they are released on the window or taken out again (the drop of a file right
    # after them shows that nothing came in between).
    m=$(($(mark) + 1))
    "$drop" --uris --refused "$win" 10 20 "https://example.org/photo.jpg" "data:image/png;base64,iVBORw0KGgo=" \
      "file://elsewhere.example$a" || fail "the drag of web links"
    "$drop" --uris --hover-and-leave "$win" 30 40 "https://example.org/photo.jpg" || fail "web links in and out"
    "$drop" "$win" 50 60 "$a" || fail "the drop after the web links"
    wait_line "$m" 'event host://file-drop ' || fail "no drop event after the web links"
    sleep 0.2
    expect_lines "$m" "event host://file-drop-hover {\"paths\":[],\"position\":{\"x\":10,\"y\":20}}
event host://file-drop-hover {\"paths\":[],\"position\":{\"x\":30,\"y\":40}}
event host://file-drop-hover {\"paths\":[\"$a\"],\"position\":{\"x\":50,\"y\":60}}
event host://file-drop {\"paths\":[\"$a\"],\"position\":{\"x\":50,\"y\":60}}"

    # A list of files and web links gives the drop its local files only, in their order.
    m=$(($(mark) + 1))
    "$drop" --uris "$win" 70 80 "file://$c" "https://example.org/x.png" "file://elsewhere.example$c" \
      "file://localhost$a" || fail "the mixed drop"
    wait_line "$m" 'event host://file-drop ' || fail "no drop event for the mixed list"
    sleep 0.2
    json="{\"paths\":[\"$c\",\"$a\"],\"position\":{\"x\":70,\"y\":80}}"
    expect_lines "$m" "event host://file-drop-hover $json
event host://file-drop $json"
    ;;
  scopes)
    mkdir -p "$work/dropped/a/b" "$work/list"
    deep=$work/dropped/a/b/deep.png
    cp "$here/../../icons/32x32.png" "$deep"
    echo "$deep" >"$work/list/probes.txt"
    m=$(($(mark) + 1))
    "$drop" "$win" 100 100 "$work/list/probes.txt" || fail "the first drop"
    wait_line "$m" 'probes done' || fail "no probes before the folder's drop"
    lines_from "$m" | grep -qx "probe $deep asset=403 .*" || fail "the deep file was served before the drop"
    m=$(($(mark) + 1))
    "$drop" "$win" 100 100 "$work/dropped" "$work/list/probes.txt" || fail "the folder's drop"
    wait_line "$m" 'probes done' || fail "no probes after the folder's drop"
    lines_from "$m" | grep -qx "probe $deep asset=200 type=image/png .* fs=ok" || fail "the deep file after the drop"
    ;;
  assets)
    mkdir -p "$work/pics"
    photo=$work/pics/photo.jpg sibling=$work/pics/sibling.png
    cp /usr/share/doc/libsixel-examples/examples/images/pngsuite/basic/basn2c08.png "$photo"
    cp "$photo" "$sibling"
    printf '%s\n%s\n' "$photo" "$sibling" >"$work/pics/probes.txt"
    m=$(($(mark) + 1))
    "$drop" "$win" 100 100 "$photo" "$work/pics/probes.txt" || fail "the drop"
    wait_line "$m" 'probes done' || fail "no probes"
    size=$(stat -c %s "$photo")
    lines_from "$m" | grep -qx "probe $photo asset=200 type=image/png bytes=$size head=89504e470d0a1a0a fs=ok" ||
      fail "the dropped PNG named .jpg"
    lines_from "$m" | grep -qx "probe $sibling asset=403 .*" || fail "the never-dropped sibling"
    printf 'RIFF\0\0\0\0WEBPnew content' >"$photo"
    m=$(($(mark) + 1))
    "$drop" "$win" 100 100 "$work/pics/probes.txt" || fail "the second drop"
    wait_line "$m" 'probes done' || fail "no probes after the rewrite"
    lines_from "$m" | grep -qx "probe $photo asset=200 type=.* bytes=23 head=5249464600000000 fs=ok" ||
      fail "the rewritten file"
    ;;
  *) echo "usage: drop_program_test.sh events|links|scopes|assets PROGRAM" >&2; exit 2 ;;
esac
grep -aq 'drop-test error' "$out" && fail "the test page failed"
echo "drop $check test passed"
