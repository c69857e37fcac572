#!/usr/bin/python3
"""info, split, merge and locate of asmrep at three sizes each, against
what bounds them, in interleaved rounds, into one JSON file of results.

    run_all.py WORK [--asmrep BIN] [--sizes 20,200,1000]
               [--references 500,5000,50000] [--rounds 5] [--out FILE]
               [--only info,split,merge,locate] [--data DIR] [--clean]

WORK is a scratch folder for the generated inputs and the outputs (several
GB at 1000 MB: the 1000 MB inputs in three id orders, a split, its copy and
a merge). The inputs come from bench/step/make_large.py (ascending, gapped
and descending ids) and bench/locate/make_tree.py; they are kept in WORK
and reused by the next run unless --clean is given, which removes WORK's
contents at the end. Each size is skipped when the disk would keep less
than 15 GB free.

What each round runs, one command after the other (all public commands with
their default options, output to /dev/null, files in the page cache):

  info    for each id order: wc -l, asmrep info, and both again pinned to
          one processor (taskset -c 0)
  split   asmrep split FILE OUT; cp -r OUT COPY then sync -f COPY (writing
          the same output with the same flush); asmrep info FILE
  merge   asmrep merge OUT/TOP MERGED; asmrep info MERGED
  locate  asmrep locate TOP --search-path P, without and with
          --listing-cache, on a warm tree of N references in 20 folders

After the rounds, each command runs once more under
bench/step/peak_memory.py for its peak private (RssAnon) and resident
memory, and each locate once under strace for the calls that name a
component file (without the cache only up to 5,000 references), and at
the fewest references once more with the callers' stacks, which tell the
calls made in loading a found file from the search's existence checks. plot_all.py draws the results and prints the table.
"""
import argparse
import datetime
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MAKE_LARGE = os.path.join(REPO, "bench", "step", "make_large.py")
MAKE_TREE = os.path.join(REPO, "bench", "locate", "make_tree.py")
PEAK_MEMORY = os.path.join(REPO, "bench", "step", "peak_memory.py")
ORDERS = ("ascending", "gapped", "descending")
FREE_MARGIN = 15e9
TRACED_WITHOUT_CACHE = 5000


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run(argv, check=True):
    """Wall time of argv in seconds, its output thrown away."""
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if check and done.returncode != 0:
        sys.exit("run_all.py: %s failed (%d): %s" % (" ".join(argv), done.returncode,
                                                      done.stderr.decode(errors="replace").strip()))
    return seconds


def memory(argv):
    """Peak private and resident memory of argv, in bytes."""
    out = subprocess.run([sys.executable, PEAK_MEMORY] + argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    anon, rss = (int(x) * 1024 for x in out.stdout.split())
    return anon, rss


def warm(*paths):
    for path in paths:
        subprocess.run(["sh", "-c", 'find "$1" -type f -exec cat {} + > /dev/null', "sh", path], check=True)


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


class Results:
    def __init__(self, path, meta):
        self.path = path
        self.data = {"meta": meta, "times": [], "memory": [], "calls": [], "sizes": []}

    def time(self, group, size, case, round_, seconds):
        self.data["times"].append({"group": group, "size": size, "case": case, "round": round_,
                                   "seconds": seconds, "load": load()})

    def memory(self, group, size, case, bytes_):
        anon, rss = bytes_
        self.data["memory"].append({"group": group, "size": size, "case": case, "anon": anon, "rss": rss})

    def size(self, group, size, **facts):
        self.data["sizes"].append(dict(group=group, size=size, **facts))

    def save(self):
        self.data["meta"]["finished"] = now()
        with open(self.path + ".part", "w") as f:
            json.dump(self.data, f, indent=1)
        os.replace(self.path + ".part", self.path)


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


def large(args, size, order):
    path = os.path.join(args.work, "inputs", "large%d_%s.stp" % (size, order))
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        print("generating %s" % path, file=sys.stderr, flush=True)
        data = ["--data", args.data] if args.data else []
        subprocess.run([sys.executable, MAKE_LARGE, path, "--size-mb", str(size), "--ids", order] + data,
                       check=True, stdout=subprocess.DEVNULL)
    return path


def tree(work, count):
    folder = os.path.join(work, "inputs", "tree%d" % count)
    stamp = os.path.join(folder, "search-path")
    if not os.path.exists(stamp):
        remove(folder)
        print("generating %s" % folder, file=sys.stderr, flush=True)
        out = subprocess.run([sys.executable, MAKE_TREE, str(count), folder], check=True, stdout=subprocess.PIPE)
        with open(stamp + ".part", "w") as f:
            f.write(out.stdout.decode().strip())
        os.replace(stamp + ".part", stamp)
    with open(stamp) as f:
        return os.path.join(folder, "top.stp"), f.read().strip()


def room(work, size):
    """Whether the disk keeps 15 GB free after the files of a size."""
    need = 7 * size * 1e6
    return shutil.disk_usage(work).free - need >= FREE_MARGIN


def bench_info(args, results, size):
    files = {order: large(args, size, order) for order in ORDERS}
    results.size("info", size, bytes=os.path.getsize(files["ascending"]))
    warm(*files.values())
    for order, path in files.items():
        run([args.asmrep, "info", path])
    for round_ in range(args.rounds):
        for order, path in files.items():
            for cores, prefix in (("all", []), ("one", ["taskset", "-c", "0"])):
                results.time("info", size, "wc %s %s" % (order, cores), round_, run(prefix + ["wc", "-l", path]))
                results.time("info", size, "info %s %s" % (order, cores), round_,
                             run(prefix + [args.asmrep, "info", path]))
    for order, path in files.items():
        results.memory("info", size, "info %s" % order, memory([args.asmrep, "info", path]))


def split_folder(args, size):
    return os.path.join(args.work, "split%d" % size)


def bench_split(args, results, size):
    source = large(args, size, "ascending")
    out = split_folder(args, size)
    copy = os.path.join(args.work, "copy%d" % size)
    warm(source)
    for round_ in range(args.rounds):
        remove(out)
        results.time("split", size, "split", round_, run([args.asmrep, "split", source, out]))
        remove(copy)
        start = time.perf_counter()
        run(["cp", "-r", out, copy])
        run(["sync", "-f", copy])
        results.time("split", size, "cp", round_, time.perf_counter() - start)
        results.time("split", size, "info", round_, run([args.asmrep, "info", source]))
    remove(copy)
    remove(out)
    results.memory("split", size, "split", memory([args.asmrep, "split", source, out]))
    count = sum(len(names) for _, _, names in os.walk(out))
    written = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(out) for n in names)
    results.size("split", size, bytes=os.path.getsize(source), files=count, written=written)


def bench_merge(args, results, size):
    source = large(args, size, "ascending")
    out = split_folder(args, size)
    if not os.path.isdir(out):
        run([args.asmrep, "split", source, out])
    top = os.path.join(out, os.path.basename(source))
    merged = os.path.join(args.work, "merged%d.stp" % size)
    remove(merged)
    run([args.asmrep, "merge", top, merged])
    warm(out, merged)
    for round_ in range(args.rounds):
        remove(merged)
        results.time("merge", size, "merge", round_, run([args.asmrep, "merge", top, merged]))
        results.time("merge", size, "info", round_, run([args.asmrep, "info", merged]))
    remove(merged)
    results.memory("merge", size, "merge", memory([args.asmrep, "merge", top, merged]))
    results.memory("merge", size, "info", memory([args.asmrep, "info", merged]))
    results.size("merge", size, bytes=os.path.getsize(merged), files=sum(len(n) for _, _, n in os.walk(out)))
    remove(merged)
    remove(out)


CALL = re.compile(r'^\d+\s+(\w+)\(.*"[^"]*/lib/d\d+/c\d+\.stp"')
# A call made while the STEP model loads or scans a file it was handed; any
# other call naming a component file is the search's own (an existence
# check).
LOADING = ("ZEMBStepAssemblyModel::Load", "StepFile::open", "ZEMBStepMayReferenceFiles")


def component_calls(argv, stacks=False):
    """The system calls that name a component file, by call; with stacks,
    by call and by whether the file was being loaded or searched for
    (strace -k, some hundred times slower)."""
    trace = subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file"] + (["-k"] if stacks else []) +
                           ["-o", "/dev/stdout"] + argv,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode(errors="replace")
    calls = {}
    call = None

    def count(name, frames):
        key = name if not stacks else "%s %s" % ("load" if any(m in frames for m in LOADING) else "search", name)
        calls[key] = calls.get(key, 0) + 1

    frames = ""
    for line in trace.splitlines():
        if line.startswith(" > "):
            frames += line
            continue
        if call:
            count(call, frames)
        m = CALL.match(line)
        call, frames = (m.group(1) if m else None), ""
    if call:
        count(call, frames)
    return calls


def bench_locate(args, results, count):
    top, search = tree(args.work, count)
    cases = {"existence": [], "cache": ["--listing-cache"]}
    commands = {case: [args.asmrep, "locate", top, "--search-path", search] + extra for case, extra in cases.items()}
    for case, argv in commands.items():
        # Warm the tree; locate's exit status tells of what it did not find.
        run(argv, check=False)
        run(argv, check=False)
    for round_ in range(args.rounds):
        for case, argv in commands.items():
            results.time("locate", count, case, round_, run(argv, check=False))
    for case, argv in commands.items():
        results.memory("locate", count, case, memory(argv))
        # Traced, the search without the cache takes minutes at 50,000; its
        # calls only show what the cache saves.
        if case == "cache" or count <= TRACED_WITHOUT_CACHE:
            results.data["calls"].append({"group": "locate", "size": count, "case": case,
                                          "calls": component_calls(argv)})
    if count == min(args.references):
        results.data["calls"].append({"group": "locate", "size": count, "case": "cache, by caller",
                                      "calls": component_calls(commands["cache"], stacks=True)})
    results.size("locate", count, references=count, folders=len(search.split(";")))


def machine():
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        total = int(f.readline().split()[1]) * 1024
    return "%s, %d processors, %.0f GiB, %s" % (model, os.cpu_count(), total / 2**30, platform.platform())


def commit():
    def git(*a):
        out = subprocess.run(["git", "-C", REPO] + list(a), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return out.stdout.decode().strip()

    base = git("merge-base", "HEAD", "main")
    return {"head": git("rev-parse", "--short", "HEAD"), "main": git("rev-parse", "--short", base),
            "subject": git("log", "-1", "--format=%s", base),
            "dirty": bool(git("status", "--porcelain", "--", ".", ":!docs", ":!bench"))}


def numbers(text):
    return [int(x) for x in text.split(",") if x]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work", help="scratch folder (created if missing)")
    parser.add_argument("--asmrep", default=os.path.join(REPO, "build", "release", "bin", "asmrep"))
    parser.add_argument("--sizes", type=numbers, default=[20, 200, 1000], help="MB, default 20,200,1000")
    parser.add_argument("--references", type=numbers, default=[500, 5000, 50000],
                        help="locate's references, default 500,5000,50000")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--data", default=os.environ.get("ZEMB_STEP_DATA_DIR"),
                        help="the shared sample files for make_large.py (default $ZEMB_STEP_DATA_DIR, else its own)")
    parser.add_argument("--out", help="results file (default WORK/results.json)")
    parser.add_argument("--only", default="info,split,merge,locate")
    parser.add_argument("--clean", action="store_true", help="remove WORK's contents at the end")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    args.asmrep = os.path.abspath(args.asmrep)
    if os.path.commonpath([args.work, REPO]) == REPO:
        sys.exit("run_all.py: %s is inside the repository; work elsewhere" % args.work)
    if not os.access(args.asmrep, os.X_OK):
        sys.exit("run_all.py: no asmrep at %s" % args.asmrep)
    for tool in ("wc", "taskset", "strace", "cp", "sync"):
        if not shutil.which(tool):
            sys.exit("run_all.py: %s missing" % tool)
    os.makedirs(args.work, exist_ok=True)
    only = set(args.only.split(","))
    meta = {"machine": machine(), "asmrep": args.asmrep, "commit": commit(), "rounds": args.rounds,
            "started": now(), "load_start": open("/proc/loadavg").read().split()[:3]}
    results = Results(args.out or os.path.join(args.work, "results.json"), meta)
    for size in args.sizes:
        if not room(args.work, size):
            print("run_all.py: skipping %d MB, the disk would keep less than 15 GB free" % size, file=sys.stderr)
            continue
        for group, bench in (("info", bench_info), ("split", bench_split), ("merge", bench_merge)):
            if group in only:
                print("%s %d MB, load %.1f" % (group, size, load()), file=sys.stderr, flush=True)
                bench(args, results, size)
                results.save()
    if "locate" in only:
        for count in args.references:
            print("locate %d references, load %.1f" % (count, load()), file=sys.stderr, flush=True)
            bench_locate(args, results, count)
            results.save()
    results.data["meta"]["load_end"] = open("/proc/loadavg").read().split()[:3]
    results.save()
    if args.clean:
        for name in os.listdir(args.work):
            if os.path.join(args.work, name) != results.path:
                remove(os.path.join(args.work, name))
    print(results.path)


if __name__ == "__main__":
    main()
