# Sourced by the benchmarks that run real programs: a scratch folder in `work`, and the list
# `pids` of the processes they start, which the exit trap ends before it removes the folder. Also
# wait_count FILE TEXT COUNT [SECONDS]: waits until TEXT stands COUNT times in FILE (up to 30 s
# unless told), or says what it waited for and fails.
# shellcheck shell=bash
work=$(mktemp -d)
pids=()
end_bench_processes() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap end_bench_processes EXIT
wait_count() {
  for _ in $(seq 1 $((${4:-30} * 20))); do
    local seen
    seen=$(grep -cF -- "$2" "$1" 2>/dev/null) || true  # nothing while the file is not there yet
    [ "${seen:-0}" -ge "$3" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for $3 x '$2'" >&2
  return 1
}
