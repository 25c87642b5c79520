# Sourced by the benchmarks that run real programs: a private Xvfb display (1440 x 900) with
# openbox on it, so that the figures do not depend on the desktop the benchmark is started from.
# Uses the caller's `work` (a scratch folder) and appends the server's and the window manager's
# pids to the caller's `pids`, which its exit trap ends. Exports DISPLAY, XDG_RUNTIME_DIR and
# NO_COLOR; returns once openbox names its check window on the root (or after 10 s without).
# Xvfb picks a free display number itself (-displayfd) and writes it once it accepts clients, so
# the benchmark never lands on another program's display on a shared machine; it closes the pipe
# unwritten when it cannot start, and the benchmark then stops with its output.
# shellcheck shell=bash
start_private_display() {
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  local number=""
  read -r -t 30 number <"$work/displayfd" || true
  if [[ ! "$number" =~ ^[0-9]+$ ]]; then
    echo "Xvfb did not start, so the benchmark cannot run. Its output:" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$number" XDG_RUNTIME_DIR=$work/runtime NO_COLOR=1
  mkdir -m 700 "$work/runtime"
  openbox --sm-disable >"$work/openbox.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
}
