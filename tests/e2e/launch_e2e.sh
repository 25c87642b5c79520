#!/usr/bin/env bash
# The command line, the folders and their modes, as a user launches the program: --help,
# --version and an unknown option without a display; colour only on a terminal; a fresh start in
# the XDG folders whose files another local user cannot read; --show and --lookup passed to the
# running instance; an earlier install's open folders made private; the window's icon and class.
binary=$1
source "$(dirname "$0")/e2e_common.sh"
command -v xdotool >/dev/null || { echo "xdotool missing; skipped"; exit 77; }
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME QUIMBRAL_VEXA_SETTINGS_PATH NO_COLOR
# Only the program's own modes may keep another user out, so the folders above it are open.
chmod 755 "$work"

# --- without a display ---
home=$work/nodisplay
mkdir -p "$home"
help=$(env -u DISPLAY HOME="$home" "$binary" --help) || fail "--help exited $?"
for word in "Usage: quimbral" --lookup --show --background --version; do
  grep -qF -- "$word" <<<"$help" || fail "--help does not mention $word: $help"
done
version=$(env -u DISPLAY HOME="$home" "$binary" --version) || fail "--version exited $?"
[[ "$version" =~ ^quimbral\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
env -u DISPLAY HOME="$home" "$binary" --frobnicate >"$work/unknown.out" 2>"$work/unknown.err"
status=$?
[ "$status" -eq 2 ] || fail "an unknown option exited $status"
grep -q "Unknown option 'frobnicate'" "$work/unknown.err" || fail "no clear error: $(cat "$work/unknown.err")"
[ ! -s "$work/unknown.out" ] || fail "an unknown option printed on standard output"
[ -z "$(ls -A "$home")" ] || fail "printing the help or the version wrote files: $(find "$home")"

# Colour: none into a file, some on a terminal (script gives the program a pseudo-terminal).
env -u DISPLAY HOME="$home" "$binary" >"$work/plain.out" 2>&1
grep -q "needs an X11 display" "$work/plain.out" || fail "no display message: $(cat "$work/plain.out")"
! grep -q $'\x1b' "$work/plain.out" || fail "colour escapes written into a file"
if command -v script >/dev/null; then
  env -u DISPLAY HOME="$home" script -qec "$binary" /dev/null >"$work/tty.out" 2>&1
  grep -q $'\x1b\[' "$work/tty.out" || fail "no colour on a terminal"
  env -u DISPLAY HOME="$home" NO_COLOR=1 script -qec "$binary" /dev/null >"$work/tty-no-color.out" 2>&1
  ! grep -q $'\x1b\[' "$work/tty-no-color.out" || fail "colour on a terminal with NO_COLOR set"
fi

# --- a fresh start: the XDG folders ---
home=$work/fresh
mkdir -p "$home"
chmod 755 "$home"
out=$work/fresh.out
HOME=$home QUIMBRAL_VEXA_HISTORY_FIXTURE=sample "$binary" >"$out" 2>&1 &
pids+=($!)
wait_for "$out" "Single-instance socket bound" || fail "fresh start did not bind: $(tail -5 "$out")"
wait_for "$out" "Settings save worker starting" || fail "fresh start did not start up"
wait_for "$out" "user_event=Ready for lookup." || fail "did not reach Ready: $(tail -5 "$out")"
[ ! -e "$home/Library" ] || fail "the earlier versions' folder was made on a fresh start"
config=$home/.config/quimbral
data=$home/.local/share/quimbral
logs=$home/.local/state/quimbral/logs
for _ in $(seq 1 200); do [ -f "$config/settings.json" ] && break; sleep 0.05; done
private_files=("$config/settings.json" "$data/history/store.db" "$logs"/quimbral-desktop-vexa.log.*)
private_files+=("$data"/history/capture/* "$data"/history/thumbnails/*)
[ -f "$data/history/store.db" ] || fail "no history in $data"
ls "$data"/history/capture/*.webp >/dev/null 2>&1 || fail "no screenshots in $data/history/capture"
for file in "${private_files[@]}"; do
  [ -f "$file" ] || fail "missing $file"
  [ "$(stat -c %a "$file")" = 600 ] || fail "$file is $(stat -c %a "$file"), not 600"
done
for dir in "$config" "$data" "$data/history" "$data/history/capture" "$logs"; do
  [ "$(stat -c %a "$dir")" = 700 ] || fail "$dir is $(stat -c %a "$dir"), not 700"
done
# Another local user reads none of it (the test runs as root: setpriv drops to nobody).
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  as_nobody true || fail "cannot run as nobody"
  as_nobody test -r "$home" || fail "the test's own folders keep nobody out; the check would prove nothing"
  for file in "${private_files[@]}"; do
    ! as_nobody cat "$file" >/dev/null 2>&1 || fail "another user read $file"
  done
  ! as_nobody ls "$data/history" >/dev/null 2>&1 || fail "another user listed the history"
fi

# The window: the launcher's class and an icon.
window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --class Quimbral 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "no window of class Quimbral"
xprop -id "$window" WM_CLASS | grep -q '"Quimbral"' || fail "WM_CLASS: $(xprop -id "$window" WM_CLASS)"
# The icon is set just after the window is shown: xprop -spy prints the property now and at each
# change.
xprop -spy -id "$window" _NET_WM_ICON >"$work/icon.out" 2>&1 &
icon_spy=$!
wait_for "$work/icon.out" "_NET_WM_ICON(CARDINAL)" || fail "no _NET_WM_ICON on the main window: $(head -c 300 "$work/icon.out")"
kill "$icon_spy" 2>/dev/null
wait "$icon_spy" 2>/dev/null

# --show and --lookup reach the running instance and exit 0.
# A client call prints nothing when its request is passed on; its log goes to the log file.
HOME=$home timeout 20 "$binary" --show >"$work/show.out" 2>&1 || fail "--show exited $?: $(cat "$work/show.out")"
[ ! -s "$work/show.out" ] || fail "--show printed: $(head -3 "$work/show.out")"
wait_for "$out" "Second launch pinged; foregrounding the main window" || fail "--show did not reach the instance"
HOME=$home timeout 20 "$binary" --lookup >"$work/lookup.out" 2>&1 || fail "--lookup exited $?: $(cat "$work/lookup.out")"
[ ! -s "$work/lookup.out" ] || fail "--lookup printed: $(head -3 "$work/lookup.out")"
grep -q "Another Quimbral instance is running" "$logs"/quimbral-desktop-vexa.log.* || fail "--lookup started a second instance"
wait_for "$out" "Lookup asked for from the command line" || fail "--lookup did not reach the instance"
wait_for "$out" "Lookup trigger requested" || fail "--lookup did not start a lookup: $(tail -5 "$out")"

kill -TERM "${pids[0]}"
wait_exit "${pids[0]}" 60 || fail "the fresh instance did not end on SIGTERM"

# --- an earlier install: its folder stays in use, and is made private once ---
home=$work/earlier
earlier="$home/Library/Application Support/app.quimbral.desktop-vexa"
mkdir -p "$earlier/history"
chmod 755 "$earlier" "$earlier/history"
out=$work/earlier.out
HOME=$home "$binary" >"$out" 2>&1 &
pids+=($!)
wait_for "$out" "Settings save worker starting" || fail "the earlier install did not start: $(tail -5 "$out")"
grep -q "Made a data folder private to its user.*old_mode=0755" "$out" || fail "the open folders were not tightened (or not said)"
[ "$(stat -c %a "$earlier")" = 700 ] && [ "$(stat -c %a "$earlier/history")" = 700 ] || fail "the earlier folders are still open"
[ ! -e "$home/.config/quimbral" ] && [ ! -e "$home/.local/share/quimbral" ] || fail "an earlier install's files were moved"
for _ in $(seq 1 200); do [ -f "$earlier/settings.json" ] && break; sleep 0.05; done
[ -f "$earlier/settings.json" ] || fail "the settings did not go to the earlier folder"
echo "e2e launch passed"
