#!/usr/bin/env python3
"""A million sibling instances under an address-space limit.

Writes an assembly of 1,000,000 instances of one part beside each other
(about 74 MB) into a temporary folder and runs asmrep under a 2 GB limit of
address space (RLIMIT_AS, as `prlimit --as` sets it):

- `info --json` must answer in full: a tree of a million items and the
  totals, as one JSON object;
- `split` must write its output, or, where it does not fit, say "asmrep: out
  of memory" in one line with exit status 1 and leave no output folder;
  never by an uncaught allocation failure (SIGABRT) or with a temporary
  area left;
- under limits far too small for the file (150 to 300 MB, where the reader's
  threads are the first to run short), `info --json` and `split` must both
  fail that way: one line, exit status 1, nothing left behind.

    wide_memory_check.py ASMREP

Exit 77 (skipped) where the limit cannot be applied: a sanitizer build
reserves more address space than any such limit allows.
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

INSTANCES = 1000000
LIMIT = 2 * 1000 * 1000 * 1000
# Far too small, each failing in another place: the index, the reader's
# passes on threads of their own, the tree.
FAR_TOO_SMALL = [150 * 1000 * 1000, 200 * 1000 * 1000, 300 * 1000 * 1000]

HEADER = """ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('a million siblings'),'2;1');
FILE_NAME('wide.stp','2026-01-01T00:00:00',(''),(''),'','','');
FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));
ENDSEC;
DATA;
#1=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#5)) GLOBAL_UNIT_ASSIGNED_CONTEXT((#2,#3,#4)) REPRESENTATION_CONTEXT('','3D') );
#2=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );
#3=( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) );
#4=( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() );
#5=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#2,'distance_accuracy_value','');
#6=APPLICATION_CONTEXT('automotive design');
#7=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#6);
#8=PRODUCT_CONTEXT('',#6,'mechanical');
#9=PRODUCT_DEFINITION_CONTEXT('part definition',#6,'design');
#10=PRODUCT('rack','Rack','',(#8));
#11=PRODUCT_DEFINITION_FORMATION('','',#10);
#12=PRODUCT_DEFINITION('design','',#11,#9);
#20=PRODUCT('pin','Pin','',(#8));
#21=PRODUCT_DEFINITION_FORMATION('','',#20);
#22=PRODUCT_DEFINITION('design','',#21,#9);
"""


def write_wide(path):
    with open(path, "w") as out:
        out.write(HEADER)
        step = 100000
        for start in range(0, INSTANCES, step):
            out.write("".join("#%d=NEXT_ASSEMBLY_USAGE_OCCURRENCE('N%d','pin %d','',#12,#22,$);\n" % (100 + i, i, i)
                              for i in range(start, start + step)))
        out.write("ENDSEC;\nEND-ISO-10303-21;\n")


def run(args, limit, cwd):
    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return subprocess.run(args, cwd=cwd, preexec_fn=limited, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def failed_cleanly(what, done, outdir=None):
    """A failure must be one line, exit 1, nothing left behind."""
    problems = []
    lines = done.stderr.decode("utf-8", "replace").splitlines()
    if done.returncode != 1:
        problems.append("exit status %d, not 1" % done.returncode)
    if lines != ["asmrep: out of memory"]:
        problems.append("standard error %r, not the one line 'asmrep: out of memory'" % lines[:5])
    if outdir is not None and os.path.exists(outdir):
        problems.append("left %s behind: %s" % (outdir, sorted(os.listdir(outdir))))
    return ["%s: %s" % (what, p) for p in problems]


def main():
    asmrep = os.path.abspath(sys.argv[1])
    if run([asmrep, "--version"], min(FAR_TOO_SMALL), None).returncode != 0:
        print("asmrep does not start under a %d-byte address space (a sanitizer build?): skipped" % min(FAR_TOO_SMALL))
        return 77
    problems = []
    work = tempfile.mkdtemp(prefix="asmrep-wide-")
    try:
        wide = os.path.join(work, "wide.stp")
        write_wide(wide)

        info = run([asmrep, "info", "--json", wide], LIMIT, work)
        if info.returncode != 0:
            problems.append("info --json under 2 GB: exit %d: %s" %
                            (info.returncode, info.stderr.decode("utf-8", "replace")[:500]))
        else:
            page = json.loads(info.stdout)
            info.stdout = b""
            tree = page["tree"]
            if len(tree) != INSTANCES:
                problems.append("info --json under 2 GB: %d items in the tree, not %d" % (len(tree), INSTANCES))
            elif tree[-1]["instance"] != "pin %d" % (INSTANCES - 1):
                problems.append("info --json under 2 GB: the last instance is %r" % tree[-1])
            if page["totals"]["instances"] != INSTANCES or page["bom"][0]["quantity"] != INSTANCES:
                problems.append("info --json under 2 GB: totals %r, bom %r" % (page["totals"], page["bom"]))
            del page, tree

        outdir = os.path.join(work, "out")
        split = run([asmrep, "split", wide, outdir, "--jobs", "2"], LIMIT, work)
        if split.returncode == 0:
            written = os.path.join(outdir, "wide.stp")
            with open(written, "rb") as f:
                f.seek(-64, os.SEEK_END)
                if not f.read().endswith(b"END-ISO-10303-21;\n"):
                    problems.append("split under 2 GB: %s is not complete" % written)
            if os.path.exists(os.path.join(outdir, ".asmrep-tmp")):
                problems.append("split under 2 GB: left .asmrep-tmp behind")
        else:
            problems += failed_cleanly("split under 2 GB", split, outdir)
            print("split did not fit in 2 GB of address space and said so")
        shutil.rmtree(outdir, ignore_errors=True)

        for limit in FAR_TOO_SMALL:
            what = "under %d MB" % (limit // 1000000)
            problems += failed_cleanly("info --json " + what, run([asmrep, "info", "--json", wide], limit, work))
            problems += failed_cleanly("split " + what, run([asmrep, "split", wide, outdir, "--jobs", "2"], limit, work),
                                       outdir)
            shutil.rmtree(outdir, ignore_errors=True)

    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
