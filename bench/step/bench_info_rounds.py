#!/usr/bin/env python3
"""`asmrep info FILE` (default options) of two builds against `wc -l FILE`,
side by side: rounds in which hyperfine runs the three in turn (a few runs
each, after a warm-up), on all processors and pinned to one (taskset -c 0
for all three), so that every command sees the same load.

    bench_info_rounds.py OLD NEW ROUNDS FILE...

Prints, per file and mode, the speed of each build as a share of the
newline count's (wc time / info time, from each round's medians) as
min / median / max over the rounds, the median times, and the load
average; the goals are at least 0.5 on all processors and 0.15 on one.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile


def round_medians(commands, runs):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "-w", "1", "-r", str(runs), "--export-json", out.name] + commands,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(out.name))["results"]
    return [r["median"] for r in results]


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: bench_info_rounds.py OLD NEW ROUNDS FILE...")
    old, new, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for path in sys.argv[4:]:
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
        for pin, goal in (("", 0.5), ("taskset -c 0 ", 0.15)):
            cmds = [pin + "wc -l " + path, pin + old + " info " + path, pin + new + " info " + path]
            share = {old: [], new: []}
            times = {"wc": [], old: [], new: []}
            for i in range(rounds):
                order = [0, 1, 2] if i % 2 == 0 else [0, 2, 1]
                med = round_medians([cmds[k] for k in order], 3)
                by = dict(zip(order, med))
                times["wc"].append(by[0])
                for k, b in ((1, old), (2, new)):
                    times[b].append(by[k])
                    share[b].append(by[0] / by[k])
            line = "%s, %s:" % (os.path.basename(path), "one core" if pin else "all cores")
            for label, b in (("old", old), ("new", new)):
                s = sorted(share[b])
                line += " %s %.3f / %.3f / %.3f (%.3f s);" % (label, s[0], statistics.median(s), s[-1],
                                                               statistics.median(times[b]))
            worst = min(share[new])
            line += " wc %.3f s; goal %.2f %s (worst round); load %s" % (
                statistics.median(times["wc"]), goal, "met" if worst >= goal else "NOT met",
                open("/proc/loadavg").read().split()[0])
            print(line, flush=True)


if __name__ == "__main__":
    main()
