#!/usr/bin/env python3
"""asmrep.open + totals against `asmrep info --json --no-tree` + json.loads,
each in a fresh process, rounds interleaved, with each process's peak
memory (ru_maxrss); and, given the peer benchmark, Open CASCADE's reading
of the same files (zemb_occt_peer_bench, ReadFile alone).

    bench_open.py [--rounds N] [--occt BUILD/bin/zemb_occt_peer_bench] FILE...

PYTHONPATH must reach the module (build/release/python) and ASMREP_PATH
name the asmrep program; the interpreter is the one running this script.
A benchmark, not a test: it asserts nothing.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

MODULE = ("import asmrep, sys\n"
          "a = asmrep.open(sys.argv[1], allow_missing=True)\n"
          "t = a.totals\n")
COMMAND = ("import json, subprocess, sys\n"
           "out = subprocess.run([sys.argv[2], 'info', sys.argv[1], '--json', '--no-tree'],"
           " stdout=subprocess.PIPE).stdout\n"
           "t = json.loads(out)['totals']\n")


def timed(argv):
    """Wall seconds and the peak resident MB of the process `argv` starts
    (wait4 reports the largest of it and its children)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{argv} failed with status {child.returncode}")
    return seconds, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("files", nargs="+")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--occt", default="")
    parser.add_argument("--occt-rounds", type=int, default=3)
    args = parser.parse_args()
    asmrep_path = os.environ["ASMREP_PATH"]
    for path in args.files:
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # page cache
        results = {"module": [], "command": [], "empty": []}
        for _ in range(args.rounds):
            for name, code in (("module", MODULE), ("command", COMMAND), ("empty", "import asmrep\n")):
                results[name].append(timed([sys.executable, "-c", code, path, asmrep_path]))
        size = os.path.getsize(path) / 1e6
        print(f"{os.path.basename(path)} ({size:.1f} MB), {args.rounds} rounds; wall s (min / median / max), "
              f"peak MB of the process tree")
        for name, runs in results.items():
            walls = sorted(r[0] for r in runs)
            peaks = sorted(r[1] for r in runs)
            print(f"  {name:8} {walls[0]:.3f} / {walls[len(walls) // 2]:.3f} / {walls[-1]:.3f}  "
                  f"peak {peaks[0]:.0f} to {peaks[-1]:.0f} MB")
        module = sorted(r[0] for r in results["module"])
        command = sorted(r[0] for r in results["command"])
        print(f"  module / command: median {module[len(module) // 2] / command[len(command) // 2]:.2f}, "
              f"worst (max/min) {module[-1] / command[0]:.2f}, best (min/max) {module[0] / command[-1]:.2f}")
        if args.occt:
            out = subprocess.run([args.occt, "--info", path, f"--benchmark_repetitions={args.occt_rounds}",
                                  "--benchmark_filter=/occt_read/", "--benchmark_format=json"],
                                 stdout=subprocess.PIPE, check=True).stdout
            for bench in json.loads(out)["benchmarks"]:
                if bench.get("run_type") == "iteration" and "/occt_read/" in bench["name"]:
                    seconds = bench["real_time"] / {"ms": 1e3, "s": 1, "us": 1e6, "ns": 1e9}[bench["time_unit"]]
                    print(f"  occt {bench['name']}: {seconds:.2f} s; module faster by "
                          f"{seconds / module[-1]:.0f} (worst) to {seconds / module[0]:.0f} (best)")


if __name__ == "__main__":
    main()
