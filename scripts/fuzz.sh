#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer, UBSan and coverage
# instrumentation everywhere) in build-fuzz/, and runs each for a given time, a few at a time.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-m] [-b] [NAME ...]
#     -t  seconds per fuzzer (default 60)
#     -j  fuzzers run at once (default 2; the machine is shared)
#     -m  afterwards, add to fuzz/corpus/NAME a small sample of what the run found: the run's
#         inputs are minimised with libFuzzer's -merge=1 (only inputs that add coverage), and of
#         those at most QUIMBRAL_FUZZ_KEEP (default 25), the largest, are kept as found-<sha1>
#     -b  only build the fuzzers, run none
#     NAME  harnesses to run (default: all); see fuzz/CMakeLists.txt
#
# New inputs go to build-fuzz/runs/NAME/corpus, crashers to build-fuzz/runs/NAME/ as
# crash-*/leak-*/timeout-*, and each run's log to build-fuzz/runs/NAME/log. A crasher, once fixed,
# belongs in fuzz/corpus/NAME, where the replay test keeps it checked. Exits non-zero when any
# fuzzer found something. The last line of each log gives its executions ("stat::number_of_
# executed_units") and the summary prints them with the inputs kept.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=60
jobs=2
merge=0
build_only=0
while getopts "t:j:mb" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    m) merge=1 ;;
    b) build_only=1 ;;
    *) echo "usage: scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-m] [-b] [NAME ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
all=(settings_json catalog pack zstd ocr_layout ocr_prep history_records history_db auth_callback anki_apkg)
names=("$@")
((${#names[@]})) || names=("${all[@]}")

fuzz_dir=${QUIMBRAL_FUZZ_BUILD_DIR:-$repo_root/build-fuzz}
bash "$repo_root/scripts/deps.sh" clang libclang-rt-14-dev
if [ ! -f "$fuzz_dir/build.ninja" ]; then
  cmake -S "$repo_root" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQM_SANITIZE=ON -DQM_FUZZ=ON
fi
targets=()
for n in "${names[@]}"; do targets+=("${n}_fuzzer"); done
cmake --build "$fuzz_dir" --target "${targets[@]}" -- -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
((build_only)) && exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$repo_root/tests/sanitizer/lsan.supp:print_suppressions=0"

run_one() {
  local name=$1
  local run="$fuzz_dir/runs/$name"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  # Seeds come first; the run's new inputs land in the first folder only, never in the repository.
  local rc=0
  (cd "$run" && "$fuzz_dir/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$run/" corpus "$repo_root/fuzz/corpus/$name" >"$run/log" 2>&1) || rc=$?
  echo "$rc" >"$run/rc"
}

running=0
for n in "${names[@]}"; do
  run_one "$n" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-18s %14s %10s %8s %s\n' fuzzer executions new-inputs corpus result
for n in "${names[@]}"; do
  run="$fuzz_dir/runs/$n"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$run/log" | awk '{print $2}' | tail -1)
  new=$(find "$run/corpus" -type f | wc -l)
  kept=$(find "$repo_root/fuzz/corpus/$n" -type f | wc -l)
  findings=$(find "$run" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  rc=$(cat "$run/rc" 2>/dev/null || echo "none")
  result="ok"
  if [ "$rc" != 0 ] || [ "$findings" != 0 ]; then
    result="FOUND (exit $rc, $findings file(s) in $run)"
    status=1
  fi
  printf '%-18s %14s %10s %8s %s\n' "$n" "${execs:-?}" "$new" "$kept" "$result"
done

if ((merge)); then
  keep=${QUIMBRAL_FUZZ_KEEP:-25}
  for n in "${names[@]}"; do
    run="$fuzz_dir/runs/$n"
    rm -rf "$run/merged"
    mkdir -p "$run/merged"
    # The committed corpus is merged first, so only what it does not already cover is picked.
    if (cd "$run" && ASAN_OPTIONS=detect_leaks=0 "$fuzz_dir/fuzz/${n}_fuzzer" -merge=1 merged \
      "$repo_root/fuzz/corpus/$n" corpus >"$run/merge-log" 2>&1); then
      for f in "$repo_root/fuzz/corpus/$n"/*; do rm -f "$run/merged/$(sha1sum "$f" | cut -c1-40)"; done
      find "$run/merged" -type f -printf '%s %p\n' | sort -rn | head -n "$keep" | while read -r _ f; do
        cp "$f" "$repo_root/fuzz/corpus/$n/found-$(basename "$f")"
      done
    else
      echo "fuzz.sh: merging $n failed, see $run/merge-log" >&2
      status=1
    fi
    echo "$n: $(find "$repo_root/fuzz/corpus/$n" -type f | wc -l) inputs in fuzz/corpus/$n"
  done
fi
exit $status
