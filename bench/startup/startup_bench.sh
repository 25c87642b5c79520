#!/usr/bin/env bash
# Start-up under a private Xvfb with openbox: the program's time from process start to its
# "Ready for lookup." line, against a minimal Qt window's time from process start to its first
# expose (bench_startup_window), taken in turns in the same run so that both meet the same load.
# Target: Ready under the 240 ms of the startup's two pauses plus twice the window's time to map.
# Also, side by side: the time before main() (from a preloaded stamp, bench_main_stamp.so), target
# at most 1.5 times the window's, and the shared objects each has loaded by then.
#
#   bash bench/startup/startup_bench.sh [BUILD_DIR]     (QM_BENCH_RUNS=15 sets the rounds;
#                                                        QM_BENCH_TOOLS_DIR=DIR takes the window
#                                                        and the stamp from another build)
#
# Each round starts the minimal window, the program on a data directory whose starter pack is
# installed (every start but the first), and the program on a fresh data directory (the first
# start). Times are taken from just before the process is started to the moment its line is read
# from its standard output; the program's own log stamps give the timeline of the named steps,
# and its CPU-time clock its CPU time up to the line (every thread's, ended ones included, in ns, as getrusage counts
# it), beside the minimal window's CPU time to its map, the floor; that CPU split by thread (the
# engine workers', the main thread's and the rest, as the live
# threads' schedstat counts it at the line) and the model check's own time from its log line show
# what Ready waits for. On two cores:
# taskset -c 0,1 bash bench/startup/startup_bench.sh.
set -euo pipefail
build=${1:-build}
binary=$build/bin/quimbral
window_tool=$build/bench/startup/bench_startup_window
# The preloaded stamp of main()'s start; QM_BENCH_TOOLS_DIR takes it (and the window) from another
# build, to measure a program built without them.
tools=${QM_BENCH_TOOLS_DIR:-$build}
window_tool=$tools/bench/startup/bench_startup_window
main_stamp=$tools/bench/startup/bench_main_stamp.so
runs=${QM_BENCH_RUNS:-15}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for tool in "$binary" "$window_tool" "$main_stamp"; do
  [ -x "$tool" ] || { echo "missing $tool (build it first)" >&2; exit 1; }
done
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

source "$(dirname "${BASH_SOURCE[0]}")/../support/private_display.sh"
start_private_display

"$python" - "$binary" "$window_tool" "$work" "$runs" "$main_stamp" <<'PY'
import json, math, os, selectors, signal, statistics, subprocess, sys, time
from datetime import datetime, timezone

binary, window_tool, work, runs, main_stamp = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
ticks = os.sysconf("SC_CLK_TCK")

def cpu_ms(pid):
    """The process's CPU time so far, every thread's (ended ones too), read from its CPU-time clock
    in ns (the clock id clock_getcpuclockid(3) gives: ~pid << 3 | CPUCLOCK_SCHED). /proc's stat
    counts clock ticks, 10 ms each, too coarse for a window that maps on 15 ms of CPU; it stays
    the fallback."""
    try:
        return time.clock_gettime((~pid << 3) | 2) * 1000
    except OSError:
        pass
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / ticks
    except OSError:
        return float("nan")

def thread_cpu_ms(pid):
    """CPU ms of each live thread now, summed by kind: the engine workers (quimbral-ocr-N and
    quimbral-ctx-N), the main thread, and the rest (the model check's background thread among
    them). /proc's
    schedstat counts in ns; the threads that have ended by then (the module loader's) are only in
    the process's total."""
    kinds = {"engines": 0.0, "main": 0.0, "other": 0.0}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return kinds
    for tid in tids:
        try:
            name = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
            ns = int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        kind = "main" if tid == str(pid) else "engines" if name.startswith(("quimbral-ocr-", "quimbral-ctx-")) else "other"
        kinds[kind] += ns / 1e6
    return kinds

def shared_objects(pid):
    """The shared objects mapped into the process now, without the preloaded stamp."""
    try:
        paths = {line.split(None, 5)[5].strip() for line in open(f"/proc/{pid}/maps") if len(line.split(None, 5)) == 6}
    except OSError:
        return float("nan")
    return sum(1 for p in paths if ".so" in os.path.basename(p) and p != main_stamp)

def start(argv, env, wanted, deadline_s=60):
    """Starts argv and reads its output until a line holding `wanted` (a list of texts, each
    awaited in turn). Returns the process, its output, and per wanted text the ms from start to
    the line and the CPU ms spent by then. `before_main` and `objects` (the shared objects mapped
    at the first wanted line) are filed in `last_start`."""
    stamp = os.path.join(work, "main-stamp")
    if os.path.exists(stamp):
        os.unlink(stamp)
    env = dict(env, LD_PRELOAD=main_stamp, QM_MAIN_STAMP_FILE=stamp)
    wall = time.time()
    began_ns = time.monotonic_ns()
    began = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    buffer, lines, seen = b"", [], []
    while len(seen) < len(wanted):
        left = deadline_s - (time.monotonic() - began)
        if left <= 0 or not sel.select(timeout=left):
            proc.kill()
            raise SystemExit(f"timed out waiting for {wanted[len(seen)]!r} from {argv[0]}:\n" + "\n".join(lines[-8:]))
        chunk = os.read(proc.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            raise SystemExit(f"{argv[0]} ended before {wanted[len(seen)]!r}:\n" + "\n".join(lines[-8:]))
        buffer += chunk
        *complete, buffer = buffer.split(b"\n")
        for raw in complete:
            line = raw.decode("utf-8", "replace")
            lines.append(line)
            if len(seen) < len(wanted) and wanted[len(seen)] in line:
                seen.append(((now - began) * 1000, cpu_ms(proc.pid)))
                if len(seen) == 1:
                    last_start["threads"] = thread_cpu_ms(proc.pid)
                    last_start["objects"] = shared_objects(proc.pid)
    try:
        fields = dict(kv.split("=") for kv in open(stamp).read().split())
        last_start["before_main"] = (int(fields["main_ns"]) - began_ns) / 1e6
        last_start["objects_at_main"] = int(fields["objects"])
    except (OSError, KeyError, ValueError):
        last_start["before_main"] = last_start["objects_at_main"] = float("nan")
    return proc, wall, lines, seen, sel, buffer

def finish(proc, sel, buffer, lines, stop):
    """Lets the process end (asking it with SIGTERM when `stop`) and keeps the rest of its output."""
    if stop:
        proc.send_signal(signal.SIGTERM)
    rest = proc.stdout.read()
    lines += (buffer + rest).decode("utf-8", "replace").splitlines()
    sel.close()
    code = proc.wait(timeout=30)
    if code != 0:
        # Not a start-up figure, but a fault worth seeing: counted and printed at the end.
        abnormal_exits.append((os.path.basename(proc.args[0]), code, lines[-3:]))

def stamp_ms(line, wall):
    when = datetime.strptime(line[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp()
    return (when - wall) * 1000

# The steps of the timeline, in start-up order: (label, texts the log line holds).
steps = [
    ("logging up", ["Desktop VEXA tracing initialized"]),
    ("single instance", ["Single-instance socket bound"]),
    ("settings loaded", ["Settings loaded"]),
    ("history opened", ["History store opened"]),
    ("stores built", ["Startup stage initialized"]),
    # The lifecycle starts once the stores exist: its first read comes before the window's build.
    ("permissions checked", ["reason=permissions_ready"]),
    ("window shown", ["Settings save worker starting"]),
    ("dictionaries prepared", ["reason=dictionary_preparation_finished"]),
    ("Initializing", ["to=Initializing"]),
    ("Ready", ["to=Ready", "Ready for lookup."]),
]

def timeline(lines, wall):
    found = {}
    for line in lines:
        for label, texts in steps:
            if label not in found and all(t in line for t in texts):
                try:
                    found[label] = stamp_ms(line, wall)
                except ValueError:
                    pass
    return found

base_env = dict(os.environ)
# Where no session bus runs, the program names one in the runtime folder rather than have Qt fork
# the bus launcher (boot/session_bus.cpp); the minimal window gets the same address, so that its
# time to map does not count a launcher's fork and exec attempts that the program never makes.
if not base_env.get("DBUS_SESSION_BUS_ADDRESS"):
    base_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(os.environ["XDG_RUNTIME_DIR"], "bus")
last_start = {}
abnormal_exits = []
window_runs, installed_runs, fresh_runs = [], [], []

def run_window():
    proc, wall, lines, seen, sel, buffer = start([window_tool], base_env, ["mapped", "painted"])
    finish(proc, sel, buffer, lines, stop=False)
    return {"mapped": seen[0][0], "painted": seen[1][0], "cpu": seen[0][1], **last_start}

def run_program(data_dir):
    env = dict(base_env, QUIMBRAL_VEXA_SETTINGS_PATH=os.path.join(data_dir, "settings.json"))
    # Then the warm-up that Ready starts, which makes the engines.
    proc, wall, lines, seen, sel, buffer = start([binary], env, ["user_event=Ready for lookup.",
                                                                 "Lookup capture and recognition warmed"])
    finish(proc, sel, buffer, lines, stop=True)
    check = next((line for line in lines if "Text recognition checked" in line), "")
    fields = dict(kv.split("=", 1) for kv in check.split() if "=" in kv)
    try:
        check_ms = float(fields["elapsed_ms"])
    except (KeyError, ValueError):
        check_ms = float("nan")
    return {"ready": seen[0][0], "cpu": seen[0][1], "warm": seen[1][0], "warm_cpu": seen[1][1],
            "timeline": timeline(lines, wall), "check_ms": check_ms, **last_start}

installed = os.path.join(work, "installed")
# Not counted: installs the starter pack and writes the settings there, and brings both programs
# and their libraries into the page cache.
run_program(installed)
# QM_BENCH_SOURCE_LANGUAGE=ja: the installed starts read in that language ("I'm reading"), as
# saved in their settings; the first starts keep the default.
source_language = os.environ.get("QM_BENCH_SOURCE_LANGUAGE")
if source_language:
    settings_path = os.path.join(installed, "settings.json")
    settings = json.load(open(settings_path))
    settings["source_language"] = source_language
    json.dump(settings, open(settings_path, "w"), indent=2)
run_window()
load_before = open("/proc/loadavg").read().split()[:3]
for round in range(runs):
    window_runs.append(run_window())
    installed_runs.append(run_program(installed))
    fresh_runs.append(run_program(os.path.join(work, f"fresh-{round}")))
load_after = open("/proc/loadavg").read().split()[:3]

def p90(values):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.9 * len(ordered)) - 1)]

def row(name, values, extra=""):
    print(f"  {name:38s} median {statistics.median(values):7.1f} ms   p90 {p90(values):7.1f} ms{extra}")

print(f"Quimbral start-up benchmark: {runs} rounds, installed starts reading {source_language or 'the default language'}, load average {' '.join(load_before)} before, {' '.join(load_after)} after")
mapped = [r["mapped"] for r in window_runs]
row("minimal Qt window: start -> mapped", mapped, f"   CPU {statistics.median(r['cpu'] for r in window_runs):5.1f} ms")
row("minimal Qt window: start -> painted", [r["painted"] for r in window_runs])
window_before_main = statistics.median(r["before_main"] for r in window_runs)
program_before_main = statistics.median(r["before_main"] for r in installed_runs)
row("minimal Qt window: time before main", [r["before_main"] for r in window_runs])
row("Quimbral: time before main", [r["before_main"] for r in installed_runs],
    f"   {program_before_main / window_before_main:.2f}x the window  "
    + ("met" if program_before_main <= 1.5 * window_before_main else "MISSED") + " (target <= 1.5x)")
window_objects = statistics.median(r["objects_at_main"] for r in window_runs)
program_objects = statistics.median(r["objects_at_main"] for r in installed_runs)
print(f"  shared objects loaded before main: minimal window {window_objects:.0f}, Quimbral {program_objects:.0f}:"
      f" {program_objects / window_objects:.2f}x; mapped at the first line (Ready, the modules loaded by then"
      f" included): window {statistics.median(r['objects'] for r in window_runs):.0f},"
      f" Quimbral {statistics.median(r['objects'] for r in installed_runs):.0f}")
target = 240 + 2 * statistics.median(mapped)
window_cpu = statistics.median(r["cpu"] for r in window_runs)
for name, results in (("installed packs", installed_runs), ("first start", fresh_runs)):
    ready = [r["ready"] for r in results]
    row(f"Quimbral ({name}): start -> Ready", ready, f"   CPU {statistics.median(r['cpu'] for r in results):5.1f} ms")
    ratio = statistics.median(ready) / target
    print(f"    target: Ready < 240 ms + 2 x mapped = {target:.1f} ms; median / target = {ratio:.2f}  "
          + ("met" if ratio < 1 else "MISSED") + f"; p90 / target = {p90(ready) / target:.2f}")
    cpu = [r["cpu"] for r in results]
    print(f"    CPU (user + system, every thread) to Ready: median {statistics.median(cpu):.1f} ms, p90 {p90(cpu):.1f} ms;"
          f" {statistics.median(cpu) / window_cpu:.2f}x the minimal window's to mapped")
    threads = [r["threads"] for r in results]
    print(f"    CPU to Ready by thread (live threads): engine workers "
          f"{statistics.median(t['engines'] for t in threads):.1f} ms, main {statistics.median(t['main'] for t in threads):.1f} ms,"
          f" other (the model check's among them) {statistics.median(t['other'] for t in threads):.1f} ms; the model check took"
          f" {statistics.median(r['check_ms'] for r in results):.0f} ms (median, its own log)")
    print(f"    to the end of the warm-up after Ready: median {statistics.median(r['warm'] for r in results):.1f} ms,"
          f" CPU {statistics.median(r['warm_cpu'] for r in results):.1f} ms")
    print("    timeline from process start (median of the log stamps; step = since the step before):")
    previous = 0.0
    for label, _ in steps:
        at = [r["timeline"][label] for r in results if label in r["timeline"]]
        if not at:
            continue
        median = statistics.median(at)
        print(f"      {label:24s} {median:7.1f} ms   (+{median - previous:6.1f})   p90 {p90(at):7.1f} ms")
        previous = median
if abnormal_exits:
    print(f"  abnormal exits after the line (SIGTERM for the program): {len(abnormal_exits)}")
    for name, code, tail in abnormal_exits:
        print(f"    {name} exited {code}; its last lines:")
        for line in tail:
            print(f"      {line[:200]}")
PY
