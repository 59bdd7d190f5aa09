#!/usr/bin/env bash
# Runs the GTK backdrop tests on a display that is not X11: a headless Wayland compositor or a
# broadway daemon, started here in a private runtime folder.
# Usage: display_test.sh wayland|broadway GTK_TESTS   (exit 77: skipped, the server is missing)
set -uo pipefail
kind=$1 tests=$2
runtime=$(mktemp -d "${TMPDIR:-/tmp}/backdrop-display.XXXXXX")
chmod 700 "$runtime"
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -rf "$runtime"' EXIT

wait_for() {  # wait_for CONDITION...: up to 5 s while the server is alive
  for _ in $(seq 1 100); do
    "$@" && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  cat "$runtime/log"
  echo "the $kind server did not start"
  exit 1
}

case $kind in
  wayland)
    command -v weston >/dev/null || { echo "SKIP: weston is not installed"; exit 77; }
    XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=backdrop-test \
      --idle-time=0 >"$runtime/log" 2>&1 &
    server=$!
    wait_for test -S "$runtime/backdrop-test"
    env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=backdrop-test GDK_BACKEND=wayland \
      "$tests"
    ;;
  broadway)
    command -v broadwayd >/dev/null || { echo "SKIP: broadwayd is not installed"; exit 77; }
    # A display number of our own; its web port (8080 + number) listens on loopback only.
    display=$((40 + RANDOM % 400))
    XDG_RUNTIME_DIR=$runtime broadwayd --address 127.0.0.1 ":$display" >"$runtime/log" 2>&1 &
    server=$!
    wait_for grep -q "^Listening on" "$runtime/log"
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" GDK_BACKEND=broadway \
      BROADWAY_DISPLAY=":$display" "$tests"
    ;;
  *)
    echo "unknown display kind $kind"
    exit 2
    ;;
esac
