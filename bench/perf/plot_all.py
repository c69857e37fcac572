#!/usr/bin/python3
"""Draws run_all.py's results, one PNG per command, and prints the table of
goals as Markdown.

    plot_all.py RESULTS.json OUTDIR

OUTDIR gets scale_info.png, scale_split.png, scale_merge.png and scale_locate.png (of the commands
the results hold): time per MB (locate: per 1,000 references) of the
command and of what bounds it, the ratio to that bound with the goal, and
the memory over the input. Markers are the medians of the rounds, the bars
reach from the best round to the worst. Ratios are taken within a round.
Needs matplotlib (Debian package python3-matplotlib).
"""
import json
import os
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

MB = 1e6
MIB = 2**20
ORDERS = ("ascending", "gapped", "descending")
COLOURS = {"ascending": "tab:blue", "gapped": "tab:orange", "descending": "tab:green"}


class Data:
    def __init__(self, path):
        with open(path) as f:
            self.raw = json.load(f)
        self.meta = self.raw["meta"]

    def sizes(self, group):
        return sorted({t["size"] for t in self.raw["times"] if t["group"] == group})

    def seconds(self, group, size, case):
        """Seconds by round."""
        return {t["round"]: t["seconds"] for t in self.raw["times"]
                if (t["group"], t["size"], t["case"]) == (group, size, case)}

    def ratio(self, group, size, top, bottom):
        """top / bottom of each round."""
        a, b = self.seconds(group, size, top), self.seconds(group, size, bottom)
        return [a[r] / b[r] for r in sorted(a) if r in b and b[r] > 0]

    def memory(self, group, size, case):
        for m in self.raw["memory"]:
            if (m["group"], m["size"], m["case"]) == (group, size, case):
                return m
        return None

    def facts(self, group, size):
        for s in self.raw["sizes"]:
            if (s["group"], s["size"]) == (group, size):
                return s
        return {}

    def calls(self, size, case):
        for c in self.raw["calls"]:
            if (c["size"], c["case"]) == (size, case):
                return c["calls"]
        return None


def spread(values):
    """min, median, max."""
    values = sorted(values)
    return values[0], statistics.median(values), values[-1]


def met(values, goal, at_least):
    """yes when every round meets the goal, "median only" when the median
    does, else no."""
    lo, med, hi = spread(values)
    worst = lo if at_least else hi
    ok = (lambda v: v >= goal) if at_least else (lambda v: v <= goal)
    return "yes" if ok(worst) else ("median only" if ok(med) else "no")


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, size, goal, values, fmt="%.2f", verdict="—"):
        if isinstance(values, (int, float, str)):
            figure = fmt % values
        elif len(values) == 1:
            figure = fmt % values[0]
        else:
            figure = " / ".join(fmt % v for v in spread(values))
        self.rows.append("| %s | %s | %s | %s | %s |" % (what, size, goal, figure, verdict))

    def ratio(self, what, size, values, goal, at_least, applies=True):
        sign = "≥" if at_least else "≤"
        self.add(what, size, "%s %g" % (sign, goal) if applies else "(%s %g)" % (sign, goal), values,
                 verdict=met(values, goal, at_least) if applies else "—")

    def text(self):
        head = ["| what | size | goal | min / median / max of the rounds | met |", "|---|---|---|---|---|"]
        return "\n".join(head + self.rows)


def errorbar(axis, xs, series, label, **style):
    lo, med, hi = zip(*(spread(v) for v in series))
    axis.errorbar(xs, med, yerr=[[m - a for m, a in zip(med, lo)], [b - m for m, b in zip(med, hi)]],
                  marker=style.pop("marker", "o"), capsize=3, label=label, **style)


def finish(fig, axes, xlabel, path):
    for axis in axes:
        axis.set_xscale("log")
        axis.set_xlabel(xlabel)
        axis.set_ylim(bottom=0)
        axis.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def per_mb(data, group, size, case, size_bytes):
    return [s * 1e3 / (size_bytes / MB) for s in data.seconds(group, size, case).values()]


def info(data, table, out):
    sizes = data.sizes("info")
    if not sizes:
        return
    bytes_ = {s: data.facts("info", s)["bytes"] for s in sizes}
    mbs = [bytes_[s] / MB for s in sizes]
    fig, axes = plt.subplots(1, 3, figsize=(14, 4.2))
    for order in ORDERS:
        errorbar(axes[0], mbs, [per_mb(data, "info", s, "info %s all" % order, bytes_[s]) for s in sizes],
                 "info, %s" % order, color=COLOURS[order])
    errorbar(axes[0], mbs, [per_mb(data, "info", s, "info ascending one", bytes_[s]) for s in sizes],
             "info, ascending, one core", ls=":", color=COLOURS["ascending"], marker="x")
    errorbar(axes[0], mbs, [per_mb(data, "info", s, "wc ascending all", bytes_[s]) for s in sizes], "wc -l",
             color="grey", marker="s")
    axes[0].set_title("info: ms per MB")
    for order in ORDERS:
        for cores, style in (("all", "-"), ("one", ":")):
            errorbar(axes[1], mbs, [data.ratio("info", s, "wc %s %s" % (order, cores), "info %s %s" % (order, cores))
                                    for s in sizes], "%s, %s" % (order, "all cores" if cores == "all" else "one core"),
                     ls=style, color=COLOURS[order], marker="o" if cores == "all" else "x")
    axes[1].axhline(0.5, color="grey", ls="--", label="goal, all cores")
    axes[1].axhline(0.15, color="grey", ls="-.", label="goal, one core")
    axes[1].set_title("speed of info / speed of wc -l")
    for order in ORDERS:
        axes[2].plot(mbs, [data.memory("info", s, "info %s" % order)["anon"] / bytes_[s] for s in sizes], "o-",
                     label="private, %s" % order, color=COLOURS[order])
    axes[2].plot(mbs, [data.memory("info", s, "info ascending")["rss"] / bytes_[s] for s in sizes], "x:",
                 label="resident (with the mapped file), ascending")
    axes[2].axhline(0.2, color="grey", ls="--", label="goal, private")
    axes[2].set_title("info: peak memory / file")
    finish(fig, axes, "file (MB)", os.path.join(out, "scale_info.png"))

    for s in sizes:
        big = s >= 200
        for order in ORDERS:
            table.ratio("info / `wc -l` speed, all cores, %s ids" % order, "%d MB" % s,
                        data.ratio("info", s, "wc %s all" % order, "info %s all" % order), 0.5, True, big)
        for order in ORDERS:
            table.ratio("info / `wc -l` speed, one core, %s ids" % order, "%d MB" % s,
                        data.ratio("info", s, "wc %s one" % order, "info %s one" % order), 0.15, True, big)
        for order in ORDERS:
            m = data.memory("info", s, "info %s" % order)
            table.ratio("info private memory / file, %s ids (%.1f MiB)" % (order, m["anon"] / MIB), "%d MB" % s,
                        [m["anon"] / bytes_[s]], 0.2, False)


def split(data, table, out):
    sizes = data.sizes("split")
    if not sizes:
        return
    bytes_ = {s: data.facts("split", s)["bytes"] for s in sizes}
    mbs = [bytes_[s] / MB for s in sizes]
    fig, axes = plt.subplots(1, 3, figsize=(14, 4.2))
    for case, label in (("split", "split"), ("cp", "cp -r + sync -f of its output"), ("info", "info")):
        errorbar(axes[0], mbs, [per_mb(data, "split", s, case, bytes_[s]) for s in sizes], label)
    axes[0].set_title("split: ms per MB of input")
    errorbar(axes[1], mbs, [data.ratio("split", s, "split", "cp") for s in sizes], "split / cp -r + sync -f")
    errorbar(axes[1], mbs, [data.ratio("split", s, "split", "info") for s in sizes], "split / info")
    axes[1].axhline(2, color="grey", ls="--", label="goal / cp")
    axes[1].axhline(5, color="grey", ls="-.", label="goal / info")
    axes[1].set_title("split / its bounds")
    axes[2].plot(mbs, [data.memory("split", s, "split")["anon"] / bytes_[s] for s in sizes], "o-",
                 label="private, the split's parent")
    axes[2].plot(mbs, [data.memory("split", s, "split")["rss"] / bytes_[s] for s in sizes], "x:",
                 label="resident, the split's parent")
    axes[2].axhline(0.25, color="grey", ls="--", label="goal, private")
    axes[2].set_title("split: peak memory / file")
    finish(fig, axes, "file (MB)", os.path.join(out, "scale_split.png"))

    for s in sizes:
        big = s >= 200
        f = data.facts("split", s)
        table.ratio("split / `cp -r` + `sync -f` of its output (%d files)" % f["files"], "%d MB" % s,
                    data.ratio("split", s, "split", "cp"), 2, False, big)
        table.ratio("split / info of its input", "%d MB" % s, data.ratio("split", s, "split", "info"), 5, False, big)
        m = data.memory("split", s, "split")
        table.ratio("split parent's private memory / file (%.1f MiB)" % (m["anon"] / MIB), "%d MB" % s,
                    [m["anon"] / bytes_[s]], 0.25, False)


def merge(data, table, out):
    sizes = data.sizes("merge")
    if not sizes:
        return
    bytes_ = {s: data.facts("merge", s)["bytes"] for s in sizes}
    mbs = [bytes_[s] / MB for s in sizes]
    fig, axes = plt.subplots(1, 3, figsize=(14, 4.2))
    for case, label in (("merge", "merge"), ("info", "info of its output")):
        errorbar(axes[0], mbs, [per_mb(data, "merge", s, case, bytes_[s]) for s in sizes], label)
    first = statistics.median(per_mb(data, "merge", sizes[0], "merge", bytes_[sizes[0]]))
    axes[0].axhline(first * 1.2, color="grey", ls="--", label="goal: 1.2 x the smallest")
    axes[0].set_title("merge: ms per MB of output")
    errorbar(axes[1], mbs, [data.ratio("merge", s, "merge", "info") for s in sizes], "merge / info")
    axes[1].axhline(3, color="grey", ls="--", label="goal")
    axes[1].set_title("merge / info of its output")
    axes[2].plot(mbs, [data.memory("merge", s, "merge")["anon"] / bytes_[s] for s in sizes], "o-", label="private")
    axes[2].plot(mbs, [data.memory("merge", s, "merge")["rss"] / bytes_[s] for s in sizes], "x:", label="resident")
    axes[2].axhline(0.5, color="grey", ls="--", label="goal, private")
    axes[2].set_title("merge: peak memory / output")
    finish(fig, axes, "merged file (MB)", os.path.join(out, "scale_merge.png"))

    if len(sizes) > 1:
        small, large = sizes[0], sizes[-1]
        base = statistics.median(per_mb(data, "merge", small, "merge", bytes_[small]))
        growth = [v / base for v in per_mb(data, "merge", large, "merge", bytes_[large])]
        table.ratio("merge time per MB at %d MB / median at %d MB" % (large, small), "%d → %d MB" % (small, large),
                    growth, 1.2, False)
    for s in sizes:
        table.ratio("merge / info of its output (%d files)" % data.facts("merge", s)["files"], "%d MB" % s,
                    data.ratio("merge", s, "merge", "info"), 3, False)
        m = data.memory("merge", s, "merge")
        table.ratio("merge private memory / output (%.1f MiB)" % (m["anon"] / MIB), "%d MB" % s,
                    [m["anon"] / bytes_[s]], 0.5, False)


EXISTENCE = ("newfstatat", "stat", "lstat", "statx", "access", "faccessat", "faccessat2")


def locate(data, table, out):
    sizes = data.sizes("locate")
    if not sizes:
        return
    fig, axes = plt.subplots(1, 3, figsize=(14, 4.2))
    for case, label in (("existence", "without the cache"), ("cache", "--listing-cache")):
        errorbar(axes[0], sizes, [[t * 1e6 / s for t in data.seconds("locate", s, case).values()] for s in sizes],
                 label)
    axes[0].set_title("locate: ms per 1,000 references")
    errorbar(axes[1], sizes, [data.ratio("locate", s, "existence", "cache") for s in sizes],
             "without / with --listing-cache")
    axes[1].axhline(5, color="grey", ls="--", label="goal")
    axes[1].set_title("locate: speed-up of the cache")
    for case, label in (("existence", "without the cache"), ("cache", "--listing-cache")):
        axes[2].plot(sizes, [data.memory("locate", s, case)["rss"] / 1024 / s for s in sizes], "o-",
                     label="resident, " + label)
        axes[2].plot(sizes, [data.memory("locate", s, case)["anon"] / 1024 / s for s in sizes], "x:",
                     label="private, " + label)
    axes[2].axhline(50 * 1024 / 5000, color="grey", ls="--", label="goal: 50 MiB at 5,000")
    axes[2].set_title("locate: peak memory per reference (KiB)")
    finish(fig, axes, "references (20 search folders)", os.path.join(out, "scale_locate.png"))

    for s in sizes:
        table.ratio("locate without / with `--listing-cache`", "%d refs" % s,
                    data.ratio("locate", s, "existence", "cache"), 5, True)
        for case in ("cache", "existence"):
            calls = data.calls(s, case)
            if calls is None:
                continue
            each = ", ".join("%s %.2f" % (c, n / s) for c, n in sorted(calls.items()))
            label = "with `--listing-cache`" if case == "cache" else "without the cache"
            table.add("locate %s: calls naming a component file, per reference" % label, "%d refs" % s, "—",
                      each or "none", "%s")
        calls = data.calls(s, "cache, by caller")
        if calls is not None:
            checks = sum(n for c, n in calls.items() if c.startswith("search ") and c.split()[1] in EXISTENCE)
            loading = ", ".join("%s %.2f" % (c.split()[1], n / s) for c, n in sorted(calls.items())
                                if c.startswith("load "))
            table.add("locate with `--listing-cache`: existence checks of component files by the search (the calls "
                      "in loading a found file, per reference: %s)" % (loading or "none"), "%d refs" % s, "0",
                      checks, "%d", "yes" if checks == 0 else "no")
        for case in ("cache", "existence"):
            m = data.memory("locate", s, case)
            label = "with `--listing-cache`" if case == "cache" else "without the cache"
            table.add("locate %s: peak resident memory, MiB (private %.1f)" % (label, m["anon"] / MIB),
                      "%d refs" % s, "< 50" if s == 5000 else "(< 50 at 5,000)", m["rss"] / MIB, "%.1f",
                      ("yes" if m["rss"] < 50 * MIB else "no") if s == 5000 else "—")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = Data(sys.argv[1])
    os.makedirs(sys.argv[2], exist_ok=True)
    table = Table()
    for draw in (info, split, merge, locate):
        draw(data, table, sys.argv[2])
    meta = data.meta
    loads = [t["load"] for t in data.raw["times"]]
    print("Build of main %s (\"%s\")%s, %s to %s, %d rounds, load average (1 minute) %.1f to %.1f over the "
          "rounds.\n" % (meta["commit"]["main"], meta["commit"]["subject"],
                         ", with local changes" if meta["commit"]["dirty"] else "", meta["started"], meta["finished"],
                         meta["rounds"], min(loads), max(loads)))
    print(table.text())


if __name__ == "__main__":
    main()
