#!/usr/bin/env python3
"""Counts a process's wake-ups per thread over a window.

    idle_wakeups.py PID SECONDS

Samples every thread's context switches (voluntary: it slept and woke; involuntary: it was
running, so it had woken, and was preempted) four times a second. Each thread counts from its
value at the window's start, or from zero when it began during the window, to its last sample, so
a thread that ends during the window keeps what it did (up to its last quarter second) instead of
vanishing from a sum of totals. Prints one line:

    wakeups_per_s=0.03 threads=14 began=0 ended=1 top=grpc_global_tim 0.02/s, ...
"""
import os
import sys
import time


def sample(pid):
    counts = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return None
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip().replace(" ", "_")
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            continue  # ended between the listing and the read
        counts[tid] = (name, switches)
    return counts


def main():
    pid, seconds = sys.argv[1], float(sys.argv[2])
    first = sample(pid)
    if first is None:
        sys.exit(f"no process {pid}")
    base = {tid: count for tid, (_, count) in first.items()}
    last = dict(first)
    final = first
    end = time.monotonic() + seconds
    began = set()
    while time.monotonic() < end:
        time.sleep(min(0.25, max(0.0, end - time.monotonic())))
        now = sample(pid)
        if now is None:
            sys.exit(f"process {pid} ended during the window")
        for tid, value in now.items():
            if tid not in base:
                base[tid] = 0
                began.add(tid)
            last[tid] = value
        final = now
    ended = [tid for tid in last if tid not in final]
    per_thread = {tid: (name, count - base[tid]) for tid, (name, count) in last.items()}
    total = sum(delta for _, delta in per_thread.values())
    by_name = {}
    for name, delta in per_thread.values():
        by_name[name] = by_name.get(name, 0) + delta
    top = sorted(((d, n) for n, d in by_name.items() if d > 0), reverse=True)[:3]
    top_text = ", ".join(f"{n} {d / seconds:.2f}/s" for d, n in top) or "none"
    print(f"wakeups_per_s={total / seconds:.3f} threads={len(final)} began={len(began)} ended={len(ended)} top={top_text}")


if __name__ == "__main__":
    main()
