#!/usr/bin/env bash
# Hotkey to dictionary cards with 1, 10 and 50 selected packs of WordNet's size (150,000 entries
# each, written by qm-pack-writer), in the real program under a private Xvfb with openbox: for
# each count the program starts with those packs selected (AI Context off) and looks up words
# that every pack knows, each lookup closed with a click outside before the next. It prints, per
# count, the median and max of hotkey -> cards shown and of the dictionary worker's time, and each
# count's cards time against the one-pack run's (the floor, measured in the same run; goal
# <= 1.3x at 50 packs).
#
#   bash bench/walk/pack_count_bench.sh [BUILD_DIR]
#   QM_BENCH_PACK_COUNTS="1 10 50" (the first count is the floor), QM_BENCH_ROUNDS=3 (starts per
#   count, alternated), QM_BENCH_LOOKUPS=8 (lookups per start), QM_BENCH_CORES=0,1 (taskset),
#   QM_BENCH_LOG_DIR=DIR (keeps each start's log there)
set -euo pipefail
build=${1:-build}
binary=$build/bin/quimbral
page_tool=$build/tools/word-page/qm-word-page
pack_tool=$build/tools/pack-writer/qm-pack-writer
read -r -a counts <<<"${QM_BENCH_PACK_COUNTS:-1 10 50}"
rounds=${QM_BENCH_ROUNDS:-3}
lookups=${QM_BENCH_LOOKUPS:-8}
cores=${QM_BENCH_CORES:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")
python=/usr/bin/python3
[ -x "$python" ] || python=python3
source "$here/../support/scratch.sh"

most=0
for count in "${counts[@]}"; do [ "$count" -gt "$most" ] && most=$count; done
"$pack_tool" synthetic 150000 "$most" "$work/packs"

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

# Every pack lies in one data folder, as installed packs do; each start selects the first `count`
# (its log is left in $work/log-COUNT-ROUND). Lookups: how many to make.
data=$work/data
mkdir -p "$data"
mv "$work/packs" "$data/dictionary-packs"
run_count() {
  local count=$1 round=$2 wanted=$3 n=0 order="" first_wait=${4:-30}
  for ((i = 0; i < count; i++)); do order+="${order:+, }\"wordnet-$i\""; done
  cat >"$data/settings.json" <<JSON
{"hotkey": {"key": "s", "shift": false, "option": true, "command": true, "control": false},
 "appearance": "light", "light_theme": "Quimbral Light", "dark_theme": "Quimbral Dark",
 "source_language": "en", "target_language": "en", "dictionary_card_order": [$order],
 "ai_context_enabled": false}
JSON
  local out=$work/log-$count-$round
  QUIMBRAL_VEXA_SETTINGS_PATH=$data/settings.json "${pin[@]}" "$binary" >"$out" 2>&1 &
  local app=$!
  pids+=($app)
  wait_count "$out" "user_event=Ready for lookup." 1
  wait_count "$out" "Global hotkey listener thread started" 1
  sleep 1  # the start-up's last work settles
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  for ((k = 0; k < wanted; k++)); do
    read -r x y <<<"${targets[$((k % ${#targets[@]}))]}"
    n=$((n + 1))
    xdotool mousemove "$x" "$y"
    xdotool key super+alt+s
    wait_count "$out" "Lookup overlay dictionary cards shown" "$n" "$first_wait"
    wait_count "$out" "History record requested" "$n" "$first_wait"
    xdotool mousemove 1400 880 click 1
    wait_count "$out" "Lookup overlay dismissed by " "$n"
  done
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}
# Packs that were installed are validated once and recorded; these were only copied in, so a
# first start with all of them selected validates and records them (one lookup waits for it), as
# installing them would have. Its log is not counted.
run_count "$most" 0 1 600
rm -f "$work/log-$most-0"
for ((round = 1; round <= rounds; round++)); do
  for count in "${counts[@]}"; do run_count "$count" "$round" "$lookups"; done
done

if [ -n "${QM_BENCH_LOG_DIR:-}" ]; then mkdir -p "$QM_BENCH_LOG_DIR" && cp "$work"/log-* "$QM_BENCH_LOG_DIR/"; fi
"$python" - "$work" "$(cut -d' ' -f1-3 /proc/loadavg)" "${counts[@]}" <<'PY'
import glob, re, statistics, sys
from datetime import datetime, timezone
work, load, counts = sys.argv[1], sys.argv[2], [int(c) for c in sys.argv[3:]]
def stamp(line):
    return datetime.strptime(line[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp() * 1000
def snapshot(line):
    return int(re.search(r"snapshot_id=(\d+)", line).group(1))
by_count = {}
for count in counts:
    to_cards, worker, card_counts = [], [], set()
    for path in glob.glob(f"{work}/log-{count}-*"):
        hotkeys, cards = [], {}
        for line in open(path, encoding="utf-8", errors="replace"):
            if "Global hotkey consumed" in line: hotkeys.append(stamp(line))
            elif "Lookup overlay dictionary cards shown" in line: cards[snapshot(line)] = stamp(line)
            elif "Lookup dictionary worker finished" in line:
                worker.append(float(re.search(r"elapsed_ms=([\d.]+)", line).group(1)))
                card_counts.add(int(re.search(r"card_count=(\d+)", line).group(1)))
        to_cards += [cards[i + 1] - t for i, t in enumerate(hotkeys) if i + 1 in cards]
    by_count[count] = (to_cards, worker, card_counts)
print(f"Quimbral pack-count benchmark, load average {load}")
floor = statistics.median(by_count[counts[0]][0])
for count, (to_cards, worker, card_counts) in by_count.items():
    med = statistics.median(to_cards)
    goal = "" if count == counts[0] else ("  met" if med / floor <= 1.3 else "  MISSED") + " (goal <= 1.3x)"
    print(f"  {count:3d} packs: hotkey -> cards median {med:7.1f} ms  max {max(to_cards):7.1f} ms  n={len(to_cards)}"
          f"  | worker median {statistics.median(worker):5.1f} ms | cards per lookup {sorted(card_counts)}"
          f"  | {med / floor:.2f}x the {counts[0]}-pack run{goal}")
PY
