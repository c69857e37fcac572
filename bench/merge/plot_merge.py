#!/usr/bin/python3
"""Draws bench_merge.sh's summary lines: time per MB, merge / info and the
private memory over the merged file's size, against their goals.

    plot_merge.py SUMMARY.txt OUT.png

SUMMARY.txt: the lines under "== summary" of bench_merge.sh's output.
Needs matplotlib (Debian package python3-matplotlib).
"""
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def number(pattern, line):
    found = re.search(pattern, line)
    return float(found.group(1)) if found else None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rows = []
    for line in open(sys.argv[1]):
        if " MB | merged " not in line:
            continue
        rows.append({
            "size": number(r"merged ([\d.]+) MB", line),
            "per_mb": number(r"([\d.]+) ms per MB", line),
            "ratio": number(r"merge / info min [\d.]+ / median ([\d.]+)", line),
            "ratio_max": number(r"merge / info min [\d.]+ / median [\d.]+ / max ([\d.]+)", line),
            "private": number(r"merge private [\d.]+ MiB \(([\d.]+) x the file\)", line),
            "old_ratio": number(r"old merge median [\d.]+ s \(([\d.]+) x info\)", line),
            "old_private": number(r"old merge .* private [\d.]+ MiB \(([\d.]+) x\)", line),
        })
    rows.sort(key=lambda r: r["size"])
    sizes = [r["size"] for r in rows]
    fig, axes = plt.subplots(1, 3, figsize=(13, 4))

    axes[0].plot(sizes, [r["per_mb"] for r in rows], "o-", label="merge")
    axes[0].axhline(rows[0]["per_mb"] * 1.2, color="grey", ls="--", label="1.2 x the smallest")
    axes[0].set_title("time per MB of output (ms)")
    axes[0].set_ylim(bottom=0)

    axes[1].plot(sizes, [r["ratio"] for r in rows], "o-", label="merge (median of rounds)")
    axes[1].plot(sizes, [r["ratio_max"] for r in rows], "x:", label="merge (worst round)")
    old = [(r["size"], r["old_ratio"]) for r in rows if r["old_ratio"]]
    if old:
        axes[1].plot(*zip(*old), "s-", color="tab:red", label="before")
    axes[1].axhline(3, color="grey", ls="--", label="goal")
    axes[1].set_title("merge / info of the merged file")
    axes[1].set_ylim(bottom=0)

    axes[2].plot(sizes, [r["private"] for r in rows], "o-", label="merge")
    old = [(r["size"], r["old_private"]) for r in rows if r["old_private"]]
    if old:
        axes[2].plot(*zip(*old), "s-", color="tab:red", label="before")
    axes[2].axhline(0.5, color="grey", ls="--", label="goal")
    axes[2].set_title("private memory / merged file")
    axes[2].set_ylim(bottom=0)

    for axis in axes:
        axis.set_xscale("log")
        axis.set_xlabel("merged file (MB)")
        axis.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=90)


if __name__ == "__main__":
    main()
