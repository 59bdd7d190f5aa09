# Helpers for the scripts that run the program under Xvfb; source it. Each script defines
# fail MESSAGE (print and exit 1) before calling them.

# wait_for_line FILE PATTERN PID: waits until FILE has a line matching PATTERN, at most 120 s
# (a bound for a machine busy with other tests); fails when the process PID ends first or the
# line never comes.
wait_for_line() {
  local file=$1 pattern=$2 pid=$3
  for _ in $(seq 1 1200); do
    grep -q "$pattern" "$file" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
  fail "no line \"$pattern\""
}

# close_window WM_CLOSE WINDOW PID: closes the window as a user would and waits (30 s at most)
# for the process to end; fails when it does not, else sets close_status to its exit status.
close_window() {
  local wm_close=$1 window=$2 pid=$3
  "$wm_close" "$window"
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "the program did not end after the close"
  fi
  wait "$pid"
  close_status=$?
}
