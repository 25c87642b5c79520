# Shared by the end-to-end scripts: skip without a test display (unless the script needs none), a
# private work folder, the programs started in the background (stopped and awaited at exit), and
# waiting for a log line.
# shellcheck shell=bash
set -u
# A script that starts the program without a display sets e2e_without_display=1 first.
if [ -z "${e2e_without_display:-}" ]; then
  if [ -z "${QUIMBRAL_TEST_DISPLAY:-}" ]; then
    echo "no test display; skipped"
    exit 77
  fi
  export DISPLAY=$QUIMBRAL_TEST_DISPLAY
fi
unset QUIMBRAL_VEXA_LOG SPDLOG_LEVEL QUIMBRAL_VEXA_PERMISSION_MODE
work=$(mktemp -d)
chmod 700 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# wait_exit PID SECONDS: the process's exit status, or 124 when it is still running after that long.
wait_exit() {
  local pid=$1 left=$(($2 * 20))
  while kill -0 "$pid" 2>/dev/null && ((left-- > 0)); do sleep 0.05; done
  kill -0 "$pid" 2>/dev/null && return 124
  wait "$pid"
}
fail() { echo "FAIL: $*"; exit 1; }

wait_for() {  # file, text: up to 30 s (instrumented builds on a loaded machine start slowly)
  for _ in $(seq 1 600); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
