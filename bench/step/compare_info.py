#!/usr/bin/env python3
"""Times two asmrep binaries on the same files, one run of each in turn
(the order swapped every round), so that both see the same load on a
shared machine: `asmrep info --no-tree` on all processors and pinned to one
(taskset -c 0), wall time and processor time (user + system) of each run.

    compare_info.py OLD NEW REPETITIONS FILE...

Prints, per file and per mode, the best and the median of each binary and
the ratio of the medians (NEW / OLD; below 1 is faster), with the load
average at the end of the rows.
"""
import os
import statistics
import subprocess
import sys
import time


def run(cmd):
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: compare_info.py OLD NEW REPETITIONS FILE...")
    old, new, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for path in sys.argv[4:]:
        for pin in ([], ["taskset", "-c", "0"]):
            wall = {old: [], new: []}
            cpu = {old: [], new: []}
            for i in range(reps):
                for binary in (old, new) if i % 2 == 0 else (new, old):
                    w, c = run(pin + [binary, "info", "--no-tree", path])
                    wall[binary].append(w)
                    cpu[binary].append(c)
            med = statistics.median
            print("%s, %s: wall best/median old %.3f/%.3f s new %.3f/%.3f s (%.3f); "
                  "processor old %.3f/%.3f s new %.3f/%.3f s (%.3f); load %s" % (
                      os.path.basename(path), "one core" if pin else "all cores",
                      min(wall[old]), med(wall[old]), min(wall[new]), med(wall[new]), med(wall[new]) / med(wall[old]),
                      min(cpu[old]), med(cpu[old]), min(cpu[new]), med(cpu[new]), med(cpu[new]) / med(cpu[old]),
                      open("/proc/loadavg").read().split()[0]), flush=True)


if __name__ == "__main__":
    main()
