# Shared by the two walks of a lookup as a user makes it (walk_dictionary_e2e.sh, walk_ai_e2e.sh):
# a window manager on the test display, the program on a fresh data directory, a page of known
# text in front, the pointer on a word, the hotkey, the overlay, a click outside, the history.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
for tool in xdotool xwininfo xprop openbox sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool missing; skipped"; exit 77; }
done
# Debian's own interpreter: a python3 earlier on PATH may be a slow-starting wrapper.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || { echo "python3 missing; skipped"; exit 77; }

wait_line() {  # file, text[, seconds (default 30)]
  local rounds=$((${3:-30} * 20))
  for _ in $(seq 1 "$rounds"); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# The first log line holding every one of the given texts, or nothing.
log_line() {  # file, text...
  local file=$1
  shift
  local lines
  lines=$(grep -F -- "$1" "$file")
  shift
  for text in "$@"; do lines=$(grep -F -- "$text" <<<"$lines"); done
  head -1 <<<"$lines"
}

# The value of one key=value field of a log line (values run to the next " key=").
field() {  # line, key
  sed -E "s/^.* $2=//; s/ [a-z_]+=.*$//" <<<"$1"
}

# openbox, as users have a window manager: it gives the page the active-window facts the
# program reads for the history's source context. Ready once the root names its check window.
start_window_manager() {
  openbox --sm-disable >"$work/openbox.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 400); do
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
    if [ -n "$check" ] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q Openbox; then return 0; fi
    sleep 0.05
  done
  fail "openbox did not start: $(cat "$work/openbox.out")"
}

# start_program OUT DATA_DIR [ENV=VALUE...]: the real program, waited for until it is Ready and
# its hotkey listener runs.
start_program() {
  local out=$1 data=$2
  shift 2
  env QUIMBRAL_VEXA_SETTINGS_PATH="$data/settings.json" NO_COLOR=1 "$@" "$binary" >"$out" 2>&1 &
  pids+=($!)
  wait_line "$out" "user_event=Ready for lookup." 60 || fail "did not reach Ready: $(tail -5 "$out")"
  wait_line "$out" "Global hotkey listener thread started" || fail "no hotkey listener: $(tail -5 "$out")"
}

# show_page OUT: the word page in front, active; OUT gets its report with the word boxes moved to
# where the X server has the window.
show_page() {
  local report=$1
  "$word_page" --font "DejaVu Sans" --size 22 --title "Quimbral word page" >"$report.raw" 2>"$work/page.err" &
  pids+=($!)
  wait_line "$report.raw" '"words"' || fail "the word page did not report: $(cat "$work/page.err")"
  local window
  window=$(head -1 "$report.raw" | "$python" -c 'import json,sys; print(json.load(sys.stdin)["window"])')
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || fail "the word page could not be activated"
  local active
  active=$(xdotool getactivewindow 2>/dev/null)
  [ "$active" = "$window" ] || fail "the word page is not the active window ($active, not $window)"
  local x y
  x=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
  "$python" - "$report.raw" "$x" "$y" >"$report" <<'PY'
import json, sys
page = json.loads(open(sys.argv[1]).readline())
dx, dy = int(sys.argv[2]) - page["origin"][0], int(sys.argv[3]) - page["origin"][1]
for w in page["words"]:
    w["x"] += dx; w["y"] += dy; w["center"] = [w["center"][0] + dx, w["center"][1] + dy]
page["origin"] = [int(sys.argv[2]), int(sys.argv[3])]
print(json.dumps(page))
PY
}

word_bottom() {  # report, word: the bottom edge of the word's line box
  "$python" - "$1" "$2" <<'PY'
import json, sys
page = json.load(open(sys.argv[1]))
for w in page["words"]:
    if w["text"] == sys.argv[2]:
        print(w["y"] + w["height"]); break
else:
    sys.exit("no word " + sys.argv[2])
PY
}

word_center() {  # report, word: "X Y"
  "$python" - "$1" "$2" <<'PY'
import json, sys
page = json.load(open(sys.argv[1]))
for w in page["words"]:
    if w["text"] == sys.argv[2]:
        print(*w["center"]); break
else:
    sys.exit("no word " + sys.argv[2])
PY
}

# check_overlay_beside OUT SNAPSHOT X Y BOTTOM: the overlay's frame is centred on the pointer, 8
# points under the recognised word (whose ink ends below the pointer and no lower than the
# word's line box, which ends at BOTTOM), 480 x 320 inside the 1440 x 900 test display, and its
# window is on screen there.
check_overlay_beside() {
  local out=$1 snapshot=$2 px=$3 py=$4 bottom=$5
  local line
  line=$(log_line "$out" "Lookup overlay window requested" "snapshot_id=$snapshot ")
  [ -n "$line" ] || fail "no overlay request for snapshot $snapshot"
  "$python" - "$(field "$line" frame_x)" "$(field "$line" frame_y)" "$(field "$line" frame_width)" \
    "$(field "$line" frame_height)" "$px" "$py" "$bottom" <<'PY' || fail "the overlay is not beside the word: $line"
import sys
x, y, w, h, px, py, bottom = map(float, sys.argv[1:])
assert (w, h) == (480, 320), (w, h)
assert x == min(max(px - w / 2, 0), 1440 - w), (x, px)
assert py + 8 < y <= bottom + 8 + 1, (y, py, bottom)
PY
  local window=""
  for _ in $(seq 1 200); do
    window=$(xdotool search --onlyvisible --name "^Quimbral lookup$" 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.05
  done
  [ -n "$window" ] || fail "no overlay window on screen"
  local info wx wy ww wh
  info=$(xwininfo -id "$window")
  wx=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  wy=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  ww=$(sed -n 's/^ *Width: *//p' <<<"$info")
  wh=$(sed -n 's/^ *Height: *//p' <<<"$info")
  # The window reaches past the frame only by its shadow margin (none without a compositor).
  "$python" - "$wx" "$wy" "$ww" "$wh" "$(field "$line" frame_x)" "$(field "$line" frame_y)" <<'PY' ||
import sys
wx, wy, ww, wh, fx, fy = map(float, sys.argv[1:])
margin = fx - wx
assert 0 <= margin <= 20 and fy - wy == margin and ww == 480 + 2 * margin and wh == 320 + 2 * margin, sys.argv[1:]
PY
    fail "the overlay window is not at its frame: $info"
  overlay_window=$window
}

# look_up OUT WORD: the page in front, the pointer on the word's centre, the hotkey; the first
# run reads that word and its overlay opens beside it with its cards on screen.
look_up() {
  local out=$1 word=$2 px py line
  show_page "$work/page.json"
  read -r px py < <(word_center "$work/page.json" "$word")
  xdotool mousemove "$px" "$py"
  xdotool key super+alt+s
  wait_line "$out" "Lookup overlay dictionary cards shown" || fail "no cards on screen: $(tail -20 "$out")"
  line=$(log_line "$out" "Lookup trigger snapshot ready" "snapshot_id=1 ")
  [ "$(field "$line" term)" = "$word" ] || fail "the word under the pointer was not read: $line"
  check_overlay_beside "$out" 1 "$px" "$py" "$(word_bottom "$work/page.json" "$word")"
}

# click_outside_and_check_closed OUT SNAPSHOT: a click far from the overlay closes it.
click_outside_and_check_closed() {
  local out=$1 snapshot=$2
  xdotool mousemove 1400 860 click 1
  wait_line "$out" "Lookup overlay dismissed by " || fail "the click outside did not close the overlay"
  local line
  line=$(log_line "$out" "Lookup overlay dismissed operation=overlay_dismiss" "snapshot_id=$snapshot ")
  [ "$(field "$line" reason)" = "Outside click" ] || fail "closed for another reason: $line"
  for _ in $(seq 1 200); do
    xwininfo -id "$overlay_window" 2>/dev/null | grep -q "IsViewable" || return 0
    sleep 0.05
  done
  fail "the overlay window is still on screen"
}

# close_and_check_entry OUT DATA_DIR KIND WORD: once the run has gone to the history, a click
# outside closes the overlay (as a reader's would, after reading); then the history holds one
# entry, of that kind and word, with the page's application and window title and both images.
# `entry_column NAME` reads the entry's other columns.
close_and_check_entry() {
  local out=$1 data=$2 kind=$3 word=$4
  wait_line "$out" "History record requested" || fail "the run was not handed to the history: $(tail -10 "$out")"
  click_outside_and_check_closed "$out" 1
  wait_line "$out" "History record finished" || fail "the history did not record: $(tail -10 "$out")"
  db=$data/history/store.db
  [ "$(sqlite3 "$db" "SELECT COUNT(*) FROM history_entries")" = 1 ] || fail "not one history entry"
  [ "$(entry_column result_kind)" = "$kind" ] || fail "stored as $(entry_column result_kind)"
  [ "$(entry_column word)" = "$word" ] || fail "stored word $(entry_column word)"
  [ "$(entry_column source_app_name)" = qm-word-page ] || fail "stored source application: $(entry_column source_app_name)"
  [ "$(entry_column source_window_title)" = "Quimbral word page" ] ||
    fail "stored window title: $(entry_column source_window_title)"
  check_history_files "$data" "$(entry_column filename)"
}
entry_column() { sqlite3 "$db" "SELECT $1 FROM history_entries"; }

# check_history_files DATA_DIR FILENAME: both WebP files of an entry, each a real WebP image.
check_history_files() {
  local root=$1/history name=$2
  for file in "$root/capture/$name" "$root/thumbnails/$name"; do
    [ -s "$file" ] || fail "missing history image $file"
    [ "$(head -c 4 "$file")" = RIFF ] && [ "$(dd if="$file" bs=1 skip=8 count=4 2>/dev/null)" = WEBP ] ||
      fail "not a WebP image: $file"
  done
}

screenshot() {  # name
  [ -n "${QUIMBRAL_SCREENSHOT_DIR:-}" ] && [ -n "${screenshot_tool:-}" ] || return 0
  mkdir -p "$QUIMBRAL_SCREENSHOT_DIR"
  "$screenshot_tool" "$QUIMBRAL_SCREENSHOT_DIR/$1.png" || fail "no screenshot $1"
}
