#!/usr/bin/env bash
# 50 real lookups under a private Xvfb with openbox, over five pages of varied text (fonts and
# sizes), each closed with a click outside before the next. From the program's log it prints, as
# median and max: hotkey to overlay shown, hotkey to dictionary cards on screen, hotkey to the OCR
# context (every line read), the capture and the recognition time; then resident memory after
# lookups 10 and 50, CPU time per lookup, idle wake-ups per second over 60 s once Ready, and the
# floor (crop grab + plain Tesseract on the pointer's line + mapping a window) measured in the same
# run, with the cards' and the shown overlay's ratios to it and to each lookup's own floor (at its
# pointer, taken after its page's lookups), each step's share of the time to the cards, and the
# first lookup's time to its cards against the median of the others.
#
#   bash bench/walk/walk_bench.sh [BUILD_DIR]        (QM_BENCH_IDLE_S=60 sets the idle window)
#
# On a busy machine: QM_BENCH_LOAD=8 QM_BENCH_CORES=0,1 keeps `stress-ng --cpu 8` running on cores
# 0 and 1 from before the program starts until the floor is measured, and pins the program and
# the floor tool to the same cores (either alone works too). It also prints the first lookup's
# steps apart from the others', and each lookup's CPU time from the hotkey to its cards (the
# program's threads summed, sampled every 5 ms) against the floor's CPU for the same work.
#
# QM_BENCH_KEEP_DIR=DIR keeps the program's log, the CPU samples and the history there (app.out,
# cpu.txt, lookup_floors.txt, history/), to be read again after the run.
#
# "Hotkey" is the program's "Global hotkey consumed" line, when its listener has the key press.
set -euo pipefail
build=${1:-build}
binary=$build/bin/quimbral
page_tool=$build/tools/word-page/qm-word-page
floor_tool=$build/bench/walk/bench_walk_floor
idle_s=${QM_BENCH_IDLE_S:-60}
load=${QM_BENCH_LOAD:-0}
cores=${QM_BENCH_CORES:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")
if [ "$load" -gt 0 ] && ! command -v stress-ng >/dev/null 2>&1; then
  bash "$here/../../scripts/deps.sh" stress-ng
fi
python=/usr/bin/python3
[ -x "$python" ] || python=python3
source "$here/../support/scratch.sh"

source "$(dirname "${BASH_SOURCE[0]}")/../support/private_display.sh"
start_private_display

if [ "$load" -gt 0 ]; then
  "${pin[@]}" stress-ng --cpu "$load" --quiet >"$work/stress.out" 2>&1 &
  stress=$!
  pids+=($stress)
fi
out=$work/app.out
QUIMBRAL_VEXA_SETTINGS_PATH=$work/data/settings.json "${pin[@]}" "$binary" >"$out" 2>&1 &
app=$!
pids+=($app)
wait_count "$out" "user_event=Ready for lookup." 1
wait_count "$out" "Global hotkey listener thread started" 1
sleep 1  # let the start-up's last work settle before the idle window

# Idle: every thread's context switches over the window, counted per thread, so threads that
# begin or end inside it are counted too (bench/support/idle_wakeups.py).
idle=$("$python" "$(dirname "${BASH_SOURCE[0]}")/../support/idle_wakeups.py" "$app" "$idle_s")

pages=(
  "DejaVu Sans|22|A quiet morning brought a moment of serendipity to the reader.|The book on the table had a long account of the run.|Every setting of the program changes the context of a word."
  "DejaVu Serif|20|Careful readers notice the small details hidden in ordinary sentences.|Libraries keep thousands of volumes about history and science.|Travellers remember the markets, harbours and mountain villages."
  "Liberation Sans|18|Engineers measure latency before they promise anything to users.|Gardens need patience, water, sunlight and a little luck.|The orchestra rehearsed the symphony until midnight."
  "Liberation Serif|24|Winter evenings invite long conversations beside the fire.|Mathematics rewards curiosity with unexpected connections.|Painters mixed colours on wooden palettes."
  "DejaVu Sans Mono|18|Compilers translate source programs into machine instructions.|Weather stations record temperature, pressure and humidity.|Bakers started kneading dough before sunrise."
)
rss_kb() { awk '/^VmRSS/ {print $2}' /proc/"$app"/status; }
cpu_ticks() { awk '{print $14 + $15}' /proc/"$app"/stat; }
rss10="" rss50="" cpu_start="" n=0
"$python" "$here/../support/cpu_sampler.py" "$app" "$work/cpu.txt" 5 &
sampler=$!
pids+=($sampler)
for page_lines in "${pages[@]}"; do
  IFS='|' read -r font size l1 l2 l3 <<<"$page_lines"
  "$page_tool" --font "$font" --size "$size" --title "Bench page $font" --line "$l1" --line "$l2" --line "$l3" \
    >"$work/page.raw" 2>/dev/null &
  page=$!
  wait_count "$work/page.raw" '"words"' 1
  window=$(head -1 "$work/page.raw" | "$python" -c 'import json,sys; print(json.load(sys.stdin)["window"])')
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  # Ten words of four letters or more, spread over the three lines.
  mapfile -t targets < <("$python" - "$work/page.raw" <<'PY'
import json, sys
words = [w for w in json.loads(open(sys.argv[1]).readline())["words"] if len(w["text"]) >= 4]
step = max(1, len(words) // 10)
for w in (words[::step] + words)[:10]:
    print(*w["center"])
PY
)
  for target in "${targets[@]}"; do
    read -r x y <<<"$target"
    n=$((n + 1))
    [ -n "$cpu_start" ] || cpu_start=$(cpu_ticks)
    xdotool mousemove "$x" "$y"
    xdotool key super+alt+s
    wait_count "$out" "History record requested" "$n"
    wait_count "$out" "Lookup overlay window shown" "$n"
    xdotool mousemove 1400 880 click 1
    wait_count "$out" "Lookup overlay dismissed by " "$n"
    [ "$n" -eq 10 ] && rss10=$(rss_kb)
  done
  # Each lookup's own floor, at its pointer on this page: how much of its line the crop holds
  # depends on where the pointer is, and the machine's speed may drift over the run.
  first=$((n - ${#targets[@]} + 1))
  while read -r index floor_line_args; do
    # shellcheck disable=SC2086
    echo "$index $(OMP_THREAD_LIMIT=1 "${pin[@]}" "$floor_tool" $floor_line_args 3)" >>"$work/lookup_floors.txt"
  done < <("$python" - "$work/page.raw" "$first" "${targets[@]}" <<'PY'
import json, sys
words = json.loads(open(sys.argv[1]).readline())["words"]
for index, target_xy in enumerate(sys.argv[3:], int(sys.argv[2])):
    x, y = (float(v) for v in target_xy.split())
    target = min(words, key=lambda w: (w["center"][0] - x) ** 2 + (w["center"][1] - y) ** 2)
    line = [w for w in words if w["line"] == target["line"]]
    x0 = min(w["x"] for w in line); x1 = max(w["x"] + w["width"] for w in line)
    print(index, target["center"][0], target["center"][1], x0, target["y"], x1 - x0, target["height"])
PY
)
  kill "$page" 2>/dev/null || true
  wait "$page" 2>/dev/null || true
done
cpu_end=$(cpu_ticks)
rss50=$(rss_kb)
kill "$sampler" 2>/dev/null || true

# The floor, on the first page's pointer line, on the same display and in the same run.
"$page_tool" --font "DejaVu Sans" --size 22 --title "Bench floor page" --line "A quiet morning brought a moment of serendipity to the reader." >"$work/floor.raw" 2>/dev/null &
floor_page=$!
pids+=($floor_page)
wait_count "$work/floor.raw" '"words"' 1
floor_args=$("$python" - "$work/floor.raw" <<'PY'
import json, sys
words = json.loads(open(sys.argv[1]).readline())["words"]
target = next(w for w in words if w["text"] == "serendipity")
line = [w for w in words if w["line"] == target["line"]]
x0 = min(w["x"] for w in line); x1 = max(w["x"] + w["width"] for w in line)
print(target["center"][0], target["center"][1], x0, target["y"], x1 - x0, target["height"])
PY
)
# shellcheck disable=SC2086
floor=$(OMP_THREAD_LIMIT=1 "${pin[@]}" "$floor_tool" $floor_args 21)
[ -z "${stress:-}" ] || kill "$stress" 2>/dev/null || true
if [ -n "${QM_BENCH_KEEP_DIR:-}" ]; then
  mkdir -p "$QM_BENCH_KEEP_DIR"
  cp "$out" "$work/cpu.txt" "$work/lookup_floors.txt" "$QM_BENCH_KEEP_DIR/"
  cp -r "$work/data/history" "$QM_BENCH_KEEP_DIR/" 2>/dev/null || true
fi

PYTHONPATH="$here/../support" "$python" - "$out" "$n" "$rss10" "$rss50" "$cpu_start" "$cpu_end" "$(getconf CLK_TCK)" "$idle" \
  "$idle_s" "$floor" "$(cut -d' ' -f1-3 /proc/loadavg)" "$work/lookup_floors.txt" "$work/cpu.txt" \
  "stress-ng --cpu $load${cores:+ on cores $cores}" <<'PY'
import re, statistics, sys
from datetime import datetime, timezone
from cpu_sampler import by_name_between, cpu_at, load as load_cpu
(path, n, rss10, rss50, cpu0, cpu1, hz, idle, idle_s, floor, load, lookup_floors_path, cpu_path, fixed_load) = sys.argv[1:]
n = int(n)
def stamp(line):  # the log's UTC time, in ms since the epoch
    return datetime.strptime(line[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp() * 1000
hotkeys, shown, cards, capture, recognition, context = [], {}, {}, [], [], {}
laid_out = []  # per lookup: what was laid out before the pointer's line was read
line_by_road = {}  # the pointer's line read (ms), by what was laid out before it
triggered, accepted, task = {}, {}, {}
def snapshot(line):
    return int(re.search(r"snapshot_id=(\d+)", line).group(1))
for line in open(path, encoding="utf-8", errors="replace"):
    if "Global hotkey consumed" in line: hotkeys.append(stamp(line))
    elif "Lookup overlay window shown" in line: shown[snapshot(line)] = stamp(line)
    elif "Lookup overlay dictionary cards shown" in line: cards[snapshot(line)] = stamp(line)
    elif "Lookup task finished" in line: context[snapshot(line)] = stamp(line)
    elif "Lookup trigger requested" in line: triggered[snapshot(line)] = stamp(line)
    elif "Lookup trigger snapshot ready" in line:
        accepted[snapshot(line)] = stamp(line)
        task[snapshot(line)] = {k: float(re.search(k + r"=([\d.]+)", line).group(1)) for k in ("capture_ms", "word_ms")}
    elif "Text recognition complete" in line:
        capture.append(float(re.search(r"capture_ms=([\d.]+)", line).group(1)))
        recognition.append(float(re.search(r"recognition_ms=([\d.]+)", line).group(1)))
        first = re.search(r"laid_out_before_line=(\w+)", line)
        if first:
            laid_out.append(first.group(1))
            line_ms = float(re.search(r"word_ms=([\d.]+)", line).group(1)) - capture[-1]
            line_by_road.setdefault(first.group(1), []).append(line_ms)
to_shown = [shown[i + 1] - t for i, t in enumerate(hotkeys) if i + 1 in shown]
to_cards = [cards[i + 1] - t for i, t in enumerate(hotkeys) if i + 1 in cards]
# Each lookup's road to its cards in steps, each step's share of the whole (summed over the lookups).
# The snapshot is accepted as soon as the pointer's line is read: the lines around it, which only
# the OCR context needs, are read after it and are no step of this road.
steps = {name: [] for name in ("hotkey -> trigger", "capture", "pointer's line read", "rest of the worker and its reply",
                               "snapshot accepted -> overlay shown", "overlay shown -> cards shown")}
for i, t in enumerate(hotkeys):
    n_ = i + 1
    if not all(n_ in d for d in (triggered, accepted, task, shown, cards)): continue
    worker = accepted[n_] - triggered[n_]
    shown_at = min(shown[n_], cards[n_])
    capture_ms, word_ms = task[n_]["capture_ms"], task[n_]["word_ms"]
    parts = [triggered[n_] - t, capture_ms, word_ms - capture_ms, worker - word_ms, shown_at - accepted[n_],
             cards[n_] - shown_at]
    for name, value in zip(steps, parts): steps[name].append(value)
def row(name, values, target=None):
    med = statistics.median(values) if values else float("nan")
    mark = "" if target is None else ("  met" if med < target else "  MISSED") + f" (median target < {target} ms)"
    print(f"  {name:34s} median {med:7.1f} ms   max {max(values) if values else float('nan'):7.1f} ms   n={len(values)}{mark}")
    return med
print(f"Quimbral walk benchmark: {n} lookups, load average {load}, fixed load: {fixed_load}")
shown_med = row("hotkey -> overlay shown", to_shown, 60)
cards_med = row("hotkey -> dictionary cards shown", to_cards, 70)
if len(to_cards) > 1:
    rest = statistics.median(to_cards[1:])
    first_ratio = to_cards[0] / rest
    print(f"  first lookup -> cards {to_cards[0]:.1f} ms, median of the rest {rest:.1f} ms: {first_ratio:.2f}x  "
          + ("met" if first_ratio <= 1.2 else "MISSED") + " (target <= 1.2x)")
if len(to_shown) > 1:
    rest = statistics.median(to_shown[1:])
    print(f"  first lookup -> overlay shown {to_shown[0]:.1f} ms, median of the rest {rest:.1f} ms: {to_shown[0] / rest:.2f}x")
# The OCR context (every line read): what the AI request and the history wait for.
row("hotkey -> OCR context done", [context[i + 1] - t for i, t in enumerate(hotkeys) if i + 1 in context])
row("capture", capture)
row("recognition, every line", recognition)
row("recognition, the pointer's line", [v["word_ms"] - v["capture_ms"] for v in task.values()])
print(f"  laid out before the pointer's line was read: the whole crop {laid_out.count('whole_crop')},"
      f" only the rows around the pointer {laid_out.count('pointer_rows')}, nothing (its band) {laid_out.count('no')}"
      f" of {len(laid_out)} lookups")
for road, values in sorted(line_by_road.items()):
    row(f"pointer's line read, laid out {road}", values)
f = dict(kv.split("=") for kv in floor.split())
floor_ms = float(f["floor_ms"])
ratio = cards_med / floor_ms
print(f"  floor (grab {f['grab_ms']} + plain line OCR {f['ocr_ms']} + window map {f['map_ms']}): {floor_ms:.1f} ms;"
      f" cards / floor = {ratio:.2f}x  " + ("met" if ratio <= 1.5 else "MISSED") + " (target <= 1.5x)")
shown_ratio = shown_med / floor_ms
print(f"  overlay shown / floor = {shown_ratio:.2f}x  " + ("met" if shown_ratio <= 1.2 else "MISSED") + " (target <= 1.2x)")
# Each lookup against its own floor (at its pointer, taken right after its page's lookups): the
# median of the lookups' ratios.
own_floor, own_floor_cpu = {}, {}
for line in open(lookup_floors_path):
    index, rest = line.split(" ", 1)
    fields = dict(kv.split("=") for kv in rest.split())
    own_floor[int(index)] = float(fields["floor_ms"])
    if "cpu_ms" in fields: own_floor_cpu[int(index)] = float(fields["cpu_ms"])
per_shown = [(shown[i + 1] - t) / own_floor[i + 1] for i, t in enumerate(hotkeys) if i + 1 in shown and i + 1 in own_floor]
per_cards = [(cards[i + 1] - t) / own_floor[i + 1] for i, t in enumerate(hotkeys) if i + 1 in cards and i + 1 in own_floor]
if per_shown and per_cards:
    ps, pc = statistics.median(per_shown), statistics.median(per_cards)
    print(f"  against each lookup's own floor (median {statistics.median(own_floor.values()):.1f} ms, {len(own_floor)} lookups):"
          f" overlay shown {ps:.2f}x  " + ("met" if ps <= 1.2 else "MISSED") + " (target <= 1.2x),"
          f" cards {pc:.2f}x  " + ("met" if pc <= 1.5 else "MISSED") + " (target <= 1.5x)")
total = sum(sum(v) for v in steps.values())
if total > 0:
    print(f"  where the time to the cards goes ({len(steps['capture'])} lookups; median, share of the summed time):")
    for name, values in steps.items():
        print(f"    {name:36s} median {statistics.median(values):6.1f} ms  {100 * sum(values) / total:5.1f} %   first {values[0]:6.1f} ms")
# CPU from the hotkey to the cards, each lookup's, against the floor's for the same work (grab,
# plain Tesseract on the line, a window mapped).
samples = load_cpu(cpu_path)
before_cards, cpu_lookups = [], []
for i, t in enumerate(hotkeys):
    if i + 1 not in cards: continue
    a, b = cpu_at(samples, t / 1000), cpu_at(samples, cards[i + 1] / 1000)
    if a is not None and b is not None: before_cards.append(b - a), cpu_lookups.append(i)
if before_cards and "cpu_ms" in f:
    floor_cpu = float(f["cpu_ms"])
    med = statistics.median(before_cards[1:] or before_cards)
    r = med / floor_cpu
    print(f"  CPU from the hotkey to the cards: median {med:.1f} ms (first lookup {before_cards[0]:.1f} ms),"
          f" floor's {floor_cpu:.1f} ms (its line's OCR {float(f['ocr_cpu_ms']):.1f} ms): {r:.2f}x  "
          + ("met" if r <= 1.3 else "MISSED") + " (target <= 1.3x)")
    # Each lookup's CPU against its own floor's (the same work at its pointer, on its line).
    per_cpu = [before_cards[k] / own_floor_cpu[i + 1] for k, i in enumerate(cpu_lookups) if i + 1 in own_floor_cpu
               and own_floor_cpu[i + 1] > 0]
    if per_cpu:
        pr = statistics.median(per_cpu[1:] or per_cpu)
        print(f"    against each lookup's own floor's CPU (median of the lookups after the first): {pr:.2f}x  "
              + ("met" if pr <= 1.3 else "MISSED") + " (target <= 1.3x)")
    # Which threads ran in that time, summed over the lookups after the first.
    threads = {}
    for i, t in enumerate(hotkeys[1:], start=1):
        if i + 1 not in cards: continue
        for name, ms in by_name_between(samples, t / 1000, cards[i + 1] / 1000).items():
            threads[name] = threads.get(name, 0) + ms
    spent = sum(threads.values())
    if spent > 0:
        shares = sorted(threads.items(), key=lambda kv: -kv[1])
        print("    by thread (share of that CPU, the lookups after the first): "
              + ", ".join(f"{name} {100 * ms / spent:.0f} %" for name, ms in shares if ms / spent >= 0.01))
rss10, rss50 = int(rss10) / 1024, int(rss50) / 1024
print(f"  resident memory after 10: {rss10:.1f} MB, after 50: {rss50:.1f} MB  " + ("met" if rss50 < 200 else "MISSED") +
      f" (< 200 MB); growth {rss50 - rss10:+.1f} MB  " + ("met" if rss50 - rss10 < 10 else "MISSED") + " (< 10 MB)")
cpu = (int(cpu1) - int(cpu0)) / int(hz) * 1000 / n
print(f"  CPU time per lookup: {cpu:.1f} ms (user + system, whole process)")
idle_fields, idle_top = idle.split(" top=", 1)
w = dict(kv.split("=") for kv in idle_fields.split())
wake = float(w["wakeups_per_s"])
print(f"  idle once Ready, signed out: {wake:.2f} wake-ups/s over {idle_s} s, per thread ({w['threads']} threads,"
      f" {w['began']} began and {w['ended']} ended in the window)  " + ("met" if wake <= 0.1 else "MISSED")
      + " (at most one in 10 s; the floor is 0)")
print(f"    waking threads: {idle_top}")
PY
