#!/usr/bin/env python3
"""Samples a process's CPU time, every thread's summed, until the process ends or this is stopped.

    cpu_sampler.py PID OUT [INTERVAL_MS]

Writes one line per sample to OUT: the wall clock (seconds since the epoch, as time.time() gives
it) and the CPU time the process's threads have run so far (nanoseconds, from each thread's
/proc schedstat), then the same per thread name, digits dropped ("quimbral-ocr-2" counts as
"quimbral-ocr"), as name=ns fields. A thread that ends keeps what it ran up to its last sample,
so the total never goes back. Read with cpu_at() below: the CPU time at any moment, interpolated
between samples; by_name_between() gives each thread name's share of a stretch.
"""
import bisect
import os
import re
import sys
import time


def sample(pid, seen, names):
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return False
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                seen[tid] = int(f.read().split()[0])
            if tid not in names:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    names[tid] = re.sub(r"[-_ ]?[0-9]+$", "", f.read().strip()).replace(" ", "_") or "?"
        except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
            pass  # ended between the listing and the read: its last sample stands
    return True


def by_name(seen, names):
    totals = {}
    for tid, ns in seen.items():
        name = names.get(tid, "?")
        totals[name] = totals.get(name, 0) + ns
    return totals


def load(path):
    """The samples of OUT as two lists: times (s) and CPU (ns)."""
    times, cpu, named = [], [], []
    for line in open(path):
        fields = line.split()
        times.append(float(fields[0]))
        cpu.append(int(fields[1]))
        named.append({k: int(v) for k, v in (f.split("=", 1) for f in fields[2:])})
    return times, cpu, named


def cpu_at(samples, t):
    """The process's CPU time (ms) at wall-clock time t, interpolated; None outside the samples."""
    times, cpu = samples[0], samples[1]
    i = bisect.bisect_left(times, t)
    if i == 0 or i >= len(times):
        return None
    t0, t1 = times[i - 1], times[i]
    share = (t - t0) / (t1 - t0) if t1 > t0 else 0
    return (cpu[i - 1] + share * (cpu[i] - cpu[i - 1])) / 1e6


def by_name_between(samples, t0, t1):
    """Each thread name's CPU time (ms) between wall-clock times t0 and t1, from the samples just
    before each; empty outside the samples."""
    times, named = samples[0], samples[2]
    i0, i1 = bisect.bisect_right(times, t0) - 1, bisect.bisect_right(times, t1) - 1
    if i0 < 0 or i1 < 0:
        return {}
    a, b = named[i0], named[i1]
    return {k: (v - a.get(k, 0)) / 1e6 for k, v in b.items() if v - a.get(k, 0) > 0}


def main():
    pid, out = sys.argv[1], sys.argv[2]
    interval = (float(sys.argv[3]) if len(sys.argv) > 3 else 5.0) / 1000
    seen, names = {}, {}
    with open(out, "w", buffering=1) as f:
        while sample(pid, seen, names):
            named = " ".join(f"{k}={v}" for k, v in sorted(by_name(seen, names).items()))
            f.write(f"{time.time():.6f} {sum(seen.values())} {named}\n")
            time.sleep(interval)


if __name__ == "__main__":
    main()
