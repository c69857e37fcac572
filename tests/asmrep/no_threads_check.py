#!/usr/bin/env python3
"""asmrep where the system gives no thread.

Runs `info --json`, `split` and `merge` of that split on the car example (and
on the largest shared file, whose reader works on threads of its own, when
the shared data is there) twice: as usual, and where no thread can be
started. Threads are refused by a stack limit of 2 GiB (which glibc takes
as each new thread's stack size) under an address-space limit of 600 MB: the
main thread's stack grows on demand, every other one is refused.

Without threads, every command must give the same answer as with them
(the same JSON, the same part files byte for byte, the same merge), with
the same exit status: never an uncaught std::system_error (SIGABRT).

    no_threads_check.py ASMREP EXAMPLES [DATA_DIR]

Exit 77 (skipped) where the limits cannot be applied: a sanitizer build
reserves more address space than they allow.
"""
import filecmp
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

STACK = 2 * 1024 * 1024 * 1024
ADDRESS_SPACE = 600 * 1000 * 1000


def run(args, threads):
    def no_threads():
        resource.setrlimit(resource.RLIMIT_STACK, (STACK, STACK))
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    return subprocess.run(args, preexec_fn=None if threads else no_threads, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def threads_refused():
    """Whether the limits really refuse a thread (Python's own, here)."""
    probe = ("import threading\n"
             "try:\n"
             "    threading.Thread(target=lambda: None).start()\n"
             "except RuntimeError:\n"
             "    raise SystemExit(3)\n")
    return run([sys.executable, "-c", probe], False).returncode == 3


def manifest(path):
    """A split's manifest without the output folder it names."""
    with open(path, encoding="utf-8") as stream:
        saved = json.load(stream)
    saved.pop("assembly", None)
    return saved


def same_folders(left, right):
    """Files that differ between two folders, or are in one only."""
    problems = []
    for folder, _, files in os.walk(left):
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, left)
            other = os.path.join(right, rel)
            if not os.path.exists(other):
                problems.append("%s: only with threads" % rel)
            elif name.endswith(".manifest.json"):
                if manifest(path) != manifest(other):
                    problems.append("%s: another manifest" % rel)
            elif not filecmp.cmp(path, other, shallow=False):
                problems.append("%s: differs" % rel)
    for folder, _, files in os.walk(right):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), right)
            if not os.path.exists(os.path.join(left, rel)):
                problems.append("%s: only without threads" % rel)
    return problems


def check(asmrep, source, work):
    problems = []
    label = os.path.basename(source)

    def compare(what, args_of):
        done = {}
        for threads in (True, False):
            args = args_of("with" if threads else "without")
            done[threads] = run(args, threads)
            if done[threads].returncode < 0 or done[threads].returncode > 128:
                problems.append("%s %s, %s threads: ended by signal or crash (%d): %s" %
                                (label, what, "with" if threads else "without", done[threads].returncode,
                                 done[threads].stderr.decode("utf-8", "replace")[-400:]))
                return None
        if done[True].returncode != done[False].returncode:
            problems.append("%s %s: exit %d with threads, %d without: %s" %
                            (label, what, done[True].returncode, done[False].returncode,
                             done[False].stderr.decode("utf-8", "replace")[-400:]))
        return done

    info = compare("info --json", lambda _: [asmrep, "info", "--json", source])
    if info and info[True].stdout != info[False].stdout:
        problems.append("%s info --json: another answer without threads" % label)

    split = compare("split", lambda tag: [asmrep, "split", source, os.path.join(work, "split-" + tag), "--jobs", "4"])
    if split:
        problems += ["%s split: %s" % (label, p) for p in same_folders(
            os.path.join(work, "split-with"), os.path.join(work, "split-without"))]

        top = os.path.join(work, "split-with", os.path.basename(source))
        merged = {}
        for tag in ("with", "without"):
            merged[tag] = os.path.join(work, "merged-%s.stp" % tag)
        merge = compare("merge", lambda tag: [asmrep, "merge", top, merged[tag]])
        if merge and merge[True].returncode == 0:
            if not filecmp.cmp(merged["with"], merged["without"], shallow=False):
                problems.append("%s merge: another file without threads" % label)
    return problems


def largest_shared(data_dir):
    best = None
    for folder, _, files in os.walk(data_dir):
        for name in files:
            if name.lower().endswith((".stp", ".step")):
                path = os.path.join(folder, name)
                if best is None or os.path.getsize(path) > os.path.getsize(best):
                    best = path
    return best


def main():
    asmrep = os.path.abspath(sys.argv[1])
    examples = sys.argv[2]
    data_dir = sys.argv[3] if len(sys.argv) > 3 else ""
    if run([asmrep, "--version"], False).returncode != 0 or not threads_refused():
        print("the limits that refuse threads cannot be applied here (a sanitizer build?): skipped")
        return 77
    sources = [os.path.join(examples, "car", "car.stp")]
    if data_dir and os.path.isdir(data_dir):
        shared = largest_shared(data_dir)
        if shared:
            sources.append(shared)
    problems = []
    for source in sources:
        work = tempfile.mkdtemp(prefix="asmrep-no-threads-")
        try:
            problems += check(asmrep, source, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print(problem)
    print("%d files, %d problems" % (len(sources), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
