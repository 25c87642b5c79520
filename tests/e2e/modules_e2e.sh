#!/usr/bin/env bash
# The program's shared modules: the recognizer module is loaded after the window is shown, the
# service module once start-up is over (never before main). A service module that cannot be loaded stops the program with status
# 1, the designed message and the loader's own text, on standard error and in the log, without a
# crash; a recognizer module that cannot be loaded, or is refused (other users can write to it or
# to its folder), fails the start-up with the loader's text or the refusal.
binary=$1
source "$(dirname "$0")/e2e_common.sh"

# The program itself needs none of gRPC, protobuf, Abseil, Tesseract, Leptonica or curl to start.
needed=$(readelf -d "$binary" | grep NEEDED)
if grep -Eq 'libgrpc|libprotobuf|libabsl' <<<"$needed"; then fail "the program links the service client's libraries: $needed"; fi
if grep -Eq 'libtesseract|liblept' <<<"$needed"; then fail "the program links the recognizer's libraries: $needed"; fi
# libcurl is loaded on the first HTTP request or URL parse (qm/lazy_curl.h).
if grep -Eq 'libcurl' <<<"$needed"; then fail "the program links libcurl: $needed"; fi
modules=$(dirname "$binary")/../lib/quimbral

QUIMBRAL_VEXA_SETTINGS_PATH=$work/ok/test.json NO_COLOR=1 "$binary" >"$work/ok.out" 2>&1 &
pids+=($!)
wait_for "$work/ok.out" "quimbral-ocr.so" || fail "the recognizer module was not loaded: $(tail -5 "$work/ok.out")"
before_window=$(grep -n "Settings save worker starting" "$work/ok.out" | head -1 | cut -d: -f1)
grep "quimbral-ocr.so" "$work/ok.out" | grep -q "Shared module loaded" || fail "the recognizer module was not loaded: $(grep quimbral-ocr.so "$work/ok.out")"
ocr_loaded=$(grep -n "quimbral-ocr.so" "$work/ok.out" | head -1 | cut -d: -f1)
[ -n "$before_window" ] && [ "$ocr_loaded" -gt "$before_window" ] || fail "the recognizer module was loaded before the window was shown"
grep -q "libtesseract" "/proc/${pids[0]}/maps" || fail "Tesseract is not mapped once the recognizer module is loaded"
wait_for "$work/ok.out" "Ready for lookup." || fail "the start-up did not reach Ready with the recognizer module: $(tail -5 "$work/ok.out")"
# The service module once start-up is over.
wait_for "$work/ok.out" "quimbral-service.so" || fail "the service module was not loaded: $(tail -5 "$work/ok.out")"
grep "quimbral-service.so" "$work/ok.out" | grep -q "Shared module loaded" || fail "the service module was not loaded: $(grep quimbral-service.so "$work/ok.out")"
ready=$(grep -n "Ready for lookup." "$work/ok.out" | head -1 | cut -d: -f1)
service_loaded=$(grep -n "quimbral-service.so" "$work/ok.out" | head -1 | cut -d: -f1)
[ "$service_loaded" -gt "$ready" ] || fail "the service module was loaded before start-up was over"
grep -q "libgrpc" "/proc/${pids[0]}/maps" || fail "the module's libraries are not mapped once it is loaded"

# Only the service module there: the start-up stops at the text recognition check, naming the
# loader's text, and the program stays up showing it.
mkdir "$work/service-only"
ln -s "$(realpath "$modules/quimbral-service.so")" "$work/service-only/quimbral-service.so"
QUIMBRAL_MODULE_DIR=$work/service-only QUIMBRAL_VEXA_SETTINGS_PATH=$work/no-ocr/test.json NO_COLOR=1 "$binary" \
  >"$work/no-ocr.out" 2>&1 &
pid=$!
pids+=($pid)
wait_for "$work/no-ocr.out" "to=InitFailed" || fail "a missing recognizer module did not fail the start-up: $(tail -5 "$work/no-ocr.out")"
message="Text recognition could not be loaded: $work/service-only/quimbral-ocr.so: cannot open shared object file: No such file or directory"
grep "Text recognition unavailable" "$work/no-ocr.out" | grep -qF "error=$message" ||
  fail "the start-up failure does not say why: $(grep -F "Text recognition" "$work/no-ocr.out" | tail -3)"
grep -qF "Ready for lookup." "$work/no-ocr.out" && fail "the start-up reached Ready without a recognizer"
kill -0 "$pid" 2>/dev/null || fail "the program ended on a missing recognizer module"

# A recognizer module that other users can write to is refused before the loader sees it: the
# start-up stops at the text recognition check with the refusal, naming the file.
mkdir "$work/open"
cp "$modules/quimbral-ocr.so" "$work/open/quimbral-ocr.so"
chmod 0666 "$work/open/quimbral-ocr.so"
ln -s "$(realpath "$modules/quimbral-service.so")" "$work/open/quimbral-service.so"
QUIMBRAL_MODULE_DIR=$work/open QUIMBRAL_VEXA_SETTINGS_PATH=$work/open-ocr/test.json NO_COLOR=1 "$binary" \
  >"$work/open-ocr.out" 2>&1 &
pid=$!
pids+=($pid)
wait_for "$work/open-ocr.out" "to=InitFailed" || fail "a module others can write to did not fail the start-up: $(tail -5 "$work/open-ocr.out")"
message="Text recognition could not be loaded: $work/open/quimbral-ocr.so: refused: other users can write to it (mode 0666)"
grep "Text recognition unavailable" "$work/open-ocr.out" | grep -qF "error=$message" ||
  fail "the refusal does not say why: $(grep -F "Text recognition" "$work/open-ocr.out" | tail -3)"
grep -q "libtesseract" "/proc/$pid/maps" && fail "the refused module was loaded all the same"
kill -0 "$pid" 2>/dev/null || fail "the program ended on a refused recognizer module"

# A module in a folder that other users can write to, who could swap it for their own, is refused
# the same way, naming the folder.
mkdir "$work/open-folder"
cp "$modules/quimbral-ocr.so" "$work/open-folder/quimbral-ocr.so"
chmod 0777 "$work/open-folder"
ln -s "$(realpath "$modules/quimbral-service.so")" "$work/open-folder/quimbral-service.so"
QUIMBRAL_MODULE_DIR=$work/open-folder QUIMBRAL_VEXA_SETTINGS_PATH=$work/open-folder-run/test.json NO_COLOR=1 "$binary" \
  >"$work/open-folder.out" 2>&1 &
pid=$!
pids+=($pid)
wait_for "$work/open-folder.out" "to=InitFailed" || fail "a module folder others can write to did not fail the start-up: $(tail -5 "$work/open-folder.out")"
message="Text recognition could not be loaded: $work/open-folder/quimbral-ocr.so: refused: the folder $work/open-folder can be written by other users (mode 0777)"
grep "Text recognition unavailable" "$work/open-folder.out" | grep -qF "error=$message" ||
  fail "the refusal does not name the folder: $(grep -F "Text recognition" "$work/open-folder.out" | tail -3)"
grep -q "libtesseract" "/proc/$pid/maps" && fail "the module in the open folder was loaded all the same"

# A program outside its build tree (as installed) never takes the build tree's modules: with
# none beside it, the start-up fails naming the file beside it.
mkdir -p "$work/installed/bin"
cp "$binary" "$work/installed/bin/quimbral"
QUIMBRAL_VEXA_SETTINGS_PATH=$work/installed-run/test.json NO_COLOR=1 "$work/installed/bin/quimbral" \
  >"$work/installed.out" 2>&1 &
pid=$!
pids+=($pid)
wait_for "$work/installed.out" "to=InitFailed" || fail "an installed program found modules it should not: $(tail -5 "$work/installed.out")"
message="Text recognition could not be loaded: $work/installed/lib/quimbral/quimbral-ocr.so: cannot open shared object file"
grep "Text recognition unavailable" "$work/installed.out" | grep -qF "error=$message" ||
  fail "the installed program looked elsewhere: $(grep -F "Text recognition" "$work/installed.out" | tail -3)"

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
