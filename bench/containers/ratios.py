#!/usr/bin/env python3
"""Runs zemb_containers_bench and prints, per operation, key shape and N, the
time per key of ZEMBHashSet, std::unordered_set and absl::flat_hash_set and
the ratios ours/std and ours/absl (below 1: ours is faster).

Usage: ratios.py <path to zemb_containers_bench> [benchmark arguments...]
e.g.   ratios.py build-rel/bin/zemb_containers_bench --benchmark_repetitions=5
With repetitions the median is used.
"""
import json
import subprocess
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def run(binary, extra):
    command = [binary, "--benchmark_format=json"] + extra
    done = subprocess.run(command, check=True, stdout=subprocess.PIPE, universal_newlines=True)
    return json.loads(done.stdout)


def collect(report):
    """{(operation, shape, n): {container: nanoseconds per key}}"""
    repeated = any(b.get("run_type") == "aggregate" for b in report["benchmarks"])
    table = {}
    for bench in report["benchmarks"]:
        if bench.get("error_occurred"):
            print("error in %s: %s" % (bench["name"], bench.get("error_message")), file=sys.stderr)
            continue
        if repeated and bench.get("aggregate_name") != "median":
            continue
        name = bench.get("run_name", bench["name"])
        operation, shape, container, n = name.split("/")[:4]
        n = int(n)
        per_key = bench["real_time"] * UNIT_NS[bench.get("time_unit", "ns")] / n
        table.setdefault((operation, shape, n), {})[container] = per_key
    return table


def ratio(ours, other):
    if ours is None or other is None:
        return "   -  "
    return "%6.2f" % (ours / other)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    table = collect(run(sys.argv[1], sys.argv[2:]))
    order = {"insert": 0, "find_hit": 1, "find_miss": 2}
    print("%-10s %-11s %8s %9s %9s %9s %9s %10s" %
          ("operation", "keys", "N", "ours ns", "std ns", "absl ns", "ours/std", "ours/absl"))
    for key in sorted(table, key=lambda k: (order.get(k[0], 9), k[1], k[2])):
        row = table[key]
        ours, std, absl = row.get("ours"), row.get("std"), row.get("absl")

        def show(value):
            return "%9.2f" % value if value is not None else "      -  "

        print("%-10s %-11s %8d %s %s %s    %s     %s" %
              (key[0], key[1], key[2], show(ours), show(std), show(absl), ratio(ours, std), ratio(ours, absl)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
