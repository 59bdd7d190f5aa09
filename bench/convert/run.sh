#!/usr/bin/env bash
# A drop of ten photos with WebP selected in the program as it ships, against native
# djpeg | cwebp -q 75 -m 4 run one file after another on the same files; then the channel's
# figures from the same web view. Runs on a display of its own (scripts/with-xvfb).
# Usage: run.sh PROGRAM CHANNEL_PROGRAM DROP_FILES DRAG_SOURCE
set -euo pipefail
prog=$(realpath "$1") channel_prog=$(realpath "$2") drop=$(realpath "$3")
export RIVELLO_DRAG_SOURCE=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
mapfile -t photos < <(grep -v '^#' "$here/photos.txt")
for p in "${photos[@]}"; do
  [ -f "$p" ] || { echo "missing $p (./scripts/bootstrap installs the wallpaper packages)"; exit 1; }
done

# Native: one file after another.
mkdir "$work/native"
start=$(now)
i=0
for p in "${photos[@]}"; do
  djpeg "$p" | cwebp -quiet -q 75 -m 4 -o "$work/native/$i.webp" -- -
  i=$((i + 1))
done
native=$(awk "BEGIN { printf \"%.2f\", $(now) - $start }")
echo "native djpeg | cwebp, one after another: ${native} s"

# The program: one drop of all ten.
/usr/bin/python3 "$here/drop_bench.py" "$prog" "$drop" "$work/drop" "${photos[@]}" | tee "$work/drop.txt"
wall=$(sed -n 's/^program: drop to last file written: \([0-9.]*\) s$/\1/p' "$work/drop.txt")
echo "ratio program / native: $(awk "BEGIN { printf \"%.2f\", $wall / $native }")"

# The channel's figures, in the same web view with a page of its own.
mkdir "$work/channel"
printf '%s\n' "${photos[@]}" >"$work/channel/paths.txt"
(cd "$work/channel" && exec "$channel_prog") >"$work/channel.txt" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  grep -q "convert-bench: \(done\|failed\)" "$work/channel.txt" && break
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
grep -o "convert-bench: .*" "$work/channel.txt" | sed "s/^convert-bench: /channel: /" || { cat "$work/channel.txt"; exit 1; }
