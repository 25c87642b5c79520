#!/usr/bin/env python3
"""Samples a process's CPU time, every thread's summed, until the process ends or this is stopped.

    cpu_sampler.py PID OUT [INTERVAL_MS]

Writes one line per sample to OUT: the wall clock (seconds since the epoch, as time.time() gives
it) and the CPU time the process's threads have run so far (nanoseconds, from each thread's
/proc schedstat). A thread that ends keeps what it ran up to its last sample, so the total never
goes back. Read with cpu_at() below: the CPU time at any moment, interpolated between samples.
"""
import bisect
import os
import sys
import time


def sample(pid, seen):
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return False
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                seen[tid] = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
            pass  # ended between the listing and the read: its last sample stands
    return True


def load(path):
    """The samples of OUT as two lists: times (s) and CPU (ns)."""
    times, cpu = [], []
    for line in open(path):
        t, ns = line.split()
        times.append(float(t))
        cpu.append(int(ns))
    return times, cpu


def cpu_at(samples, t):
    """The process's CPU time (ms) at wall-clock time t, interpolated; None outside the samples."""
    times, cpu = samples
    i = bisect.bisect_left(times, t)
    if i == 0 or i >= len(times):
        return None
    t0, t1 = times[i - 1], times[i]
    share = (t - t0) / (t1 - t0) if t1 > t0 else 0
    return (cpu[i - 1] + share * (cpu[i] - cpu[i - 1])) / 1e6


def main():
    pid, out = sys.argv[1], sys.argv[2]
    interval = (float(sys.argv[3]) if len(sys.argv) > 3 else 5.0) / 1000
    seen = {}
    with open(out, "w", buffering=1) as f:
        while sample(pid, seen):
            f.write(f"{time.time():.6f} {sum(seen.values())}\n")
            time.sleep(interval)


if __name__ == "__main__":
    main()
