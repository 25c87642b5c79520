#!/usr/bin/env bash
# The program's shared modules: the service module is loaded after the window is shown (never
# before main), and one that cannot be loaded stops the program with status 1, the designed
# message and the loader's own text, on standard error and in the log, without a crash.
binary=$1
source "$(dirname "$0")/e2e_common.sh"

# The program itself needs none of gRPC, protobuf or Abseil to start.
needed=$(readelf -d "$binary" | grep NEEDED)
if grep -Eq 'libgrpc|libprotobuf|libabsl' <<<"$needed"; then fail "the program links the service client's libraries: $needed"; fi

QUIMBRAL_VEXA_SETTINGS_PATH=$work/ok/test.json NO_COLOR=1 "$binary" >"$work/ok.out" 2>&1 &
pids+=($!)
wait_for "$work/ok.out" "Shared module loaded" || fail "the service module was not loaded: $(tail -5 "$work/ok.out")"
before_window=$(grep -n "Settings save worker starting" "$work/ok.out" | head -1 | cut -d: -f1)
loaded=$(grep -n "Shared module loaded" "$work/ok.out" | head -1 | cut -d: -f1)
[ -n "$before_window" ] && [ "$loaded" -gt "$before_window" ] || fail "the module was loaded before the window was shown"
grep -q "libgrpc" "/proc/${pids[0]}/maps" || fail "the module's libraries are not mapped once it is loaded"

missing=$work/no-such-folder
QUIMBRAL_MODULE_DIR=$missing QUIMBRAL_VEXA_SETTINGS_PATH=$work/missing/test.json NO_COLOR=1 "$binary" \
  >"$work/missing.out" 2>"$work/missing.err" &
pid=$!
pids+=($pid)
wait_exit "$pid" 60
status=$?
message="Failed to create desktop_vexa server runtime: $missing/quimbral-service.so: cannot open shared object file: No such file or directory"
[ "$status" -eq 1 ] || fail "a missing module exited $status, not 1: $(tail -3 "$work/missing.err")"
grep -qxF "$message" "$work/missing.err" || fail "standard error does not say why: $(tail -3 "$work/missing.err")"
grep -qF "error=$message" "$work/missing"/logs/quimbral-desktop-vexa.log.* || fail "the log file does not say why"
echo "modules e2e passed"
