#!/usr/bin/env bash
# Hotkey to dictionary cards with 1, 10 and 50 selected packs of WordNet's size (written by
# qm-pack-writer synthetic; 290,000 entries make a pack of about 64 MB), in the real program
# under a private Xvfb with openbox. For each count the program starts with those packs selected
# (AI Context off) and looks up words that every pack knows, each lookup closed with a click
# outside before the next. Each count is started twice a round:
#   - "after Ready": the first hotkey as soon as the log says "Ready for lookup." and the hotkey
#     listener runs, then lookup after lookup for the first 30 s (at least QM_BENCH_LOOKUPS), while
#     the pack warm-up may still be running;
#   - "after the warm-up": the lookups start once the log says "Selected dictionary packs warmed".
# It prints, per count, hotkey -> cards shown for the first lookup after Ready, the tenth, every
# lookup of the first 30 s (median and max) and the lookups after the warm-up, with the dictionary
# worker's time (the cards' own part, from "Lookup dictionary worker finished", in whole ms), the
# capture wait (how long the lookup task waited for the capture worker before its first step: a
# first lookup soon after Ready may wait there for the OCR engines' warm-up, whatever the pack
# count, and that wait is most of the spread of the first lookups' figures), the
# hotkey -> cards figures against the one-pack run's of the same kind (the floor, measured in the
# same run). Goal: <= 1.3x at
# 50 packs for the first lookup as for the tenth, and no worker time over 100 ms in the first 30 s.
# Before the rounds, one start with the largest count and no validation record (as after copying
# packs in by hand) is timed the same way, after Ready, and printed on its own line.
#
#   bash bench/walk/pack_count_bench.sh [BUILD_DIR]
#   QM_BENCH_PACK_COUNTS="1 10 50" (the first count is the floor), QM_BENCH_ROUNDS=2 (rounds, each
#   start of each count once), QM_BENCH_LOOKUPS=10 (lookups after the warm-up, and the least after
#   Ready), QM_BENCH_ENTRIES=290000 (entries per pack), QM_BENCH_CORES=0,1 (taskset),
#   QM_BENCH_DATA_DIR=DIR (a data folder to keep the packs in between runs: DIR/dictionary-packs is
#   written only when it lacks the packs; default a scratch folder), QM_BENCH_DROP_CACHES=1 (as root:
#   the page cache is dropped before every start, for cold reads of the packs),
#   QM_BENCH_LOG_DIR=DIR (keeps each start's log there)
set -euo pipefail
build=${1:-build}
binary=$build/bin/quimbral
page_tool=$build/tools/word-page/qm-word-page
pack_tool=$build/tools/pack-writer/qm-pack-writer
read -r -a counts <<<"${QM_BENCH_PACK_COUNTS:-1 10 50}"
rounds=${QM_BENCH_ROUNDS:-2}
lookups=${QM_BENCH_LOOKUPS:-10}
entries=${QM_BENCH_ENTRIES:-290000}
cores=${QM_BENCH_CORES:-}
drop_caches=${QM_BENCH_DROP_CACHES:-0}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")
python=/usr/bin/python3
[ -x "$python" ] || python=python3
source "$here/../support/scratch.sh"

most=0
for count in "${counts[@]}"; do [ "$count" -gt "$most" ] && most=$count; done
# Every pack lies in one data folder, as installed packs do; each start selects the first `count`.
data=${QM_BENCH_DATA_DIR:-$work/data}
mkdir -p -m 700 "$data"
if [ ! -e "$data/dictionary-packs/wordnet-$((most - 1)).quimbraldict" ]; then
  "$pack_tool" synthetic "$entries" "$most" "$data/dictionary-packs"
  chmod 700 "$data/dictionary-packs"
fi

source "$here/../support/private_display.sh"
start_private_display

# The words every pack knows, on one page the program reads from the screen.
"$page_tool" --font "DejaVu Sans" --size 22 --title "Pack count page" \
  --line "Look up word1234 then word56789 and word4242 here." \
  --line "Also word777 next to word90210 and word31337 now." >"$work/page.raw" 2>/dev/null &
page=$!
pids+=($page)
wait_count "$work/page.raw" '"words"' 1
window=$(head -1 "$work/page.raw" | "$python" -c 'import json,sys; print(json.load(sys.stdin)["window"])')
mapfile -t targets < <("$python" - "$work/page.raw" <<'PY'
import json, sys
for w in json.loads(open(sys.argv[1]).readline())["words"]:
    if w["text"].startswith("word"): print(*w["center"])
PY
)

# One start: COUNT packs selected, lookups from Ready ("ready": for 30 s, at least `lookups`;
# "first": the same, and the start then waits for the warm-up's end, so that every pack is checked
# and recorded) or from the warm-up's end ("warm": `lookups` of them). Its log is left in
# $work/log-MODE-COUNT-ROUND.
run_count() {
  local count=$1 round=$2 mode=$3 n=0 order=""
  for ((i = 0; i < count; i++)); do order+="${order:+, }\"wordnet-$i\""; done
  cat >"$data/settings.json" <<JSON
{"hotkey": {"key": "s", "shift": false, "option": true, "command": true, "control": false},
 "appearance": "light", "light_theme": "Quimbral Light", "dark_theme": "Quimbral Dark",
 "source_language": "en", "target_language": "en", "dictionary_card_order": [$order],
 "ai_context_enabled": false}
JSON
  if [ "$drop_caches" = 1 ]; then sync && echo 1 >/proc/sys/vm/drop_caches; fi
  local out=$work/log-$mode-$count-$round
  QUIMBRAL_VEXA_SETTINGS_PATH=$data/settings.json QUIMBRAL_VEXA_LOG=${QUIMBRAL_VEXA_LOG:-debug} \
    "${pin[@]}" "$binary" >"$out" 2>&1 &
  local app=$!
  pids+=($app)
  wait_count "$out" "user_event=Ready for lookup." 1 120
  wait_count "$out" "Global hotkey listener thread started" 1
  local ready=$SECONDS
  if [ "$mode" = warm ]; then
    wait_count "$out" "Selected dictionary packs warmed" 1 600
    sleep 0.5
  fi
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  while :; do
    if [ "$mode" = warm ]; then
      [ "$n" -lt "$lookups" ] || break
    elif [ "$n" -ge "$lookups" ] && [ $((SECONDS - ready)) -ge 30 ]; then
      break
    fi
    read -r x y <<<"${targets[$((n % ${#targets[@]}))]}"
    n=$((n + 1))
    xdotool mousemove "$x" "$y"
    xdotool key super+alt+s
    wait_count "$out" "Lookup overlay dictionary cards shown" "$n" 600
    wait_count "$out" "History record requested" "$n" 600
    xdotool mousemove 1400 880 click 1
    wait_count "$out" "Lookup overlay dismissed by " "$n"
  done
  [ "$mode" != first ] || wait_count "$out" "Selected dictionary packs warmed" 1 900
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

# A start with every pack selected and no record of validated packs, as after copying packs in.
rm -f "$data/dictionary-validation.txt"
run_count "$most" 0 first
for ((round = 1; round <= rounds; round++)); do
  for count in "${counts[@]}"; do
    run_count "$count" "$round" ready
    run_count "$count" "$round" warm
  done
done

if [ -n "${QM_BENCH_LOG_DIR:-}" ]; then mkdir -p "$QM_BENCH_LOG_DIR" && cp "$work"/log-* "$QM_BENCH_LOG_DIR/"; fi
"$python" - "$work" "$(cut -d' ' -f1-3 /proc/loadavg)" "$most" "$drop_caches" "${counts[@]}" <<'PY'
import glob, re, statistics, sys
from datetime import datetime, timezone
work, load, most, dropped, counts = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1", [int(c) for c in sys.argv[5:]]
def stamp(line):
    return datetime.strptime(line[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp() * 1000
def field(line, name):
    return float(re.search(name + r"=([\d.]+)", line).group(1))
# Per start: a list of (ms since Ready at the hotkey, hotkey -> cards ms, worker ms, capture wait
# ms). The capture wait runs from the lookup task's start to the capture's first step (the cursor
# read): the time the task waited for the capture worker, which a warm-up of the screen grab and
# the OCR engines may still hold; lookups run one after the other, so the n-th of each belong together.
def lookups_of(path):
    ready, hotkeys, cards, workers, started, captured = None, [], {}, {}, [], []
    for line in open(path, encoding="utf-8", errors="replace"):
        if ready is None and "user_event=Ready for lookup." in line: ready = stamp(line)
        elif "Global hotkey consumed" in line: hotkeys.append(stamp(line))
        elif "Lookup overlay dictionary cards shown" in line: cards[int(field(line, "snapshot_id"))] = stamp(line)
        elif "Lookup dictionary worker finished" in line: workers[int(field(line, "snapshot_id"))] = field(line, "elapsed_ms")
        elif "Lookup task started" in line: started.append(stamp(line))
        elif "Cursor position:" in line: captured.append(stamp(line))
    wait = lambda i: captured[i] - started[i] if i < len(started) and i < len(captured) else float("nan")
    return [(t - ready, cards[i + 1] - t, workers.get(i + 1, float("nan")), wait(i))
            for i, t in enumerate(hotkeys) if i + 1 in cards]
def starts(mode, count):
    return [lookups_of(p) for p in sorted(glob.glob(f"{work}/log-{mode}-{count}-*"))]
def figures(runs):
    # (hotkey -> cards, worker, capture wait) lists for: the first, the tenth, the first 30 s, all.
    pick = {"first": [r[0] for r in runs if r], "tenth": [r[9] for r in runs if len(r) >= 10],
            "30 s": [l for r in runs for l in r if l[0] <= 30000], "all": [l for r in runs for l in r]}
    return {k: ([l[1] for l in v], [l[2] for l in v], [l[3] for l in v]) for k, v in pick.items()}
med = lambda xs: statistics.median(xs) if xs else float("nan")
print(f"Quimbral pack-count benchmark, load average {load}, page cache {'dropped before each start' if dropped else 'kept'}")
rows = {}
for count in counts:
    rows[count] = {"ready": figures(starts("ready", count)), "warm": figures(starts("warm", count))}
rows_first_start = figures(starts("first", most))
floor = rows[counts[0]]
def line(label, got, base):
    cards, worker, wait = got
    fc = base[0]
    return (f"    {label:<22} hotkey -> cards {med(cards):7.1f} ms ({med(cards) / med(fc):4.2f}x)  max {max(cards, default=float('nan')):7.1f} ms"
            f"  | worker median {med(worker):7.1f} ms  max {max(worker, default=float('nan')):7.1f} ms"
            f"  | capture wait median {med(wait):6.1f} ms  max {max(wait, default=float('nan')):6.1f} ms  n={len(cards)}")
for count in counts:
    print(f"  {count} packs:")
    for mode, key, label in [("ready", "first", "first after Ready"), ("ready", "tenth", "tenth after Ready"),
                             ("ready", "30 s", "every lookup, first 30 s"), ("warm", "all", "after the warm-up")]:
        print(line(label, rows[count][mode][key], floor[mode][key]))
print(f"  {most} packs, a start with no validation record:")
for key, label in [("first", "first after Ready"), ("tenth", "tenth after Ready"), ("30 s", "every lookup, first 30 s")]:
    print(line(label, rows_first_start[key], floor["ready"][key]))
big = rows[most]
verdicts = []
for key, mode in [("first", "ready"), ("tenth", "ready"), ("30 s", "ready")]:
    ratio = med(big[mode][key][0]) / med(floor[mode][key][0])
    verdicts.append(f"{key}: {ratio:.2f}x {'met' if ratio <= 1.3 else 'MISSED'}")
slow = max(big["ready"]["30 s"][1] + rows_first_start["30 s"][1], default=0)
verdicts.append(f"worker max in the first 30 s {slow:.0f} ms {'met' if slow <= 100 else 'MISSED'}")
print(f"  goal at {most} packs (<= 1.3x the {counts[0]}-pack run; no worker time over 100 ms): " + "; ".join(verdicts))
PY
