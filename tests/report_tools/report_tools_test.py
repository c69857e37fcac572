"""The report benchmark's tools, run small.

    report_tools_test.py ASMREP SOURCE_DIR

make_instances.py must write the assembly it says it writes: for each row of
sizes, the totals it prints (its own count over its plan) equal those that
`asmrep info --json` reads from the file, and `asmrep report` makes a page
of it. screenshot.py must still drive the real page (its selectors, the
search, the unfold and the where-used paths) to a PNG of the window's size;
without Chromium, chromedriver or Selenium that part is skipped (exit 77
when nothing else ran). glb_picture.py must still mesh the car, draw its
GLB with three and find the model covered, shaded and not clipped (skipped
without three and esbuild in build/npm or without asmrep-mesh). Prints "N passed, N failed".
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

# (instances, parts, seed): the smallest plan (one line of loose parts), a
# plan with all its levels, and one large enough for shared modules inside
# modules at several depths.
SIZES = [(100, 46, 1), (3000, 200, 2), (20000, 1000, 3)]


def main():
    asmrep, source = sys.argv[1], sys.argv[2]
    bench = os.path.join(source, "bench", "report")
    passed, failed, skipped = 0, [], []
    with tempfile.TemporaryDirectory(prefix="zemb-report-tools-") as work:
        for instances, parts, seed in SIZES:
            name = "instances %d, parts %d, seed %d" % (instances, parts, seed)
            step = os.path.join(work, "plant%d.stp" % instances)
            made = subprocess.run([sys.executable, os.path.join(bench, "make_instances.py"), step, "--instances",
                                   str(instances), "--parts", str(parts), "--seed", str(seed), "--json"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if made.returncode != 0:
                failed.append("%s: make_instances.py failed: %s" % (name, made.stderr.decode().strip()))
                continue
            claimed = json.loads(made.stdout)["totals"]
            read = subprocess.run([asmrep, "info", "--json", "--no-tree", step], stdout=subprocess.PIPE)
            totals = json.loads(read.stdout)["totals"] if read.returncode == 0 else None
            page = os.path.join(work, "plant%d.html" % instances)
            report = subprocess.run([asmrep, "report", step, "-o", page], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            if totals != claimed or claimed["instances"] != instances:
                failed.append("%s: the generator counts %s, asmrep info reads %s" % (name, claimed, totals))
            elif report.returncode != 0 or not os.path.isfile(page):
                failed.append("%s: asmrep report failed: %s" % (name, report.stderr.decode().strip()))
            else:
                passed += 1

        png = os.path.join(work, "report.png")
        # Our example, so that the scripts are checked without the shared files.
        shot = subprocess.run([sys.executable, os.path.join(bench, "screenshot.py"), "--asmrep", asmrep,
                               "--example", os.path.join(source, "examples", "car", "car.stp"), "--search", "piston",
                               "--unfold", "Wheel", "--select", "Kolben \u00d880", "--where-used", "Bolt M12",
                               "--width", "1000", "--height", "700", "-o", png],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        err = shot.stderr.decode(errors="replace").strip()
        if shot.returncode != 0 and ("is missing" in err or "Selenium is missing" in err):
            skipped.append("screenshot: %s" % err)
        elif shot.returncode != 0:
            failed.append("screenshot.py failed (exit %d): %s" % (shot.returncode, err))
        else:
            with open(png, "rb") as f:
                head = f.read(24)
            size = struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None
            if size != (1000, 700):
                failed.append("screenshot.py wrote no PNG of 1000 x 700 (%s)" % (size,))
            else:
                passed += 1

        # The README's picture of a GLB: the car meshed, drawn by three and
        # measured (covered, shaded, not clipped) before it is kept.
        png = os.path.join(work, "mesh.png")
        if os.environ.get("ZEMB_SANITIZED"):
            skipped.append("glb picture: a sanitizer build's mesh worker reports Open CASCADE's own allocations")
            picture = None
        else:
            picture = subprocess.run([sys.executable, os.path.join(bench, "glb_picture.py"), "--asmrep", asmrep,
                                      "--npm", os.path.join(source, "build", "npm", "node_modules"),
                                      "--width", "800", "--height", "500", "-o", png],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        err = picture.stderr.decode(errors="replace").strip() if picture else ""
        if picture is None:
            pass
        elif picture.returncode != 0 and any(m in err for m in ("is missing", "Selenium is missing", "(npm install",
                                                                 "asmrep-mesh")):
            skipped.append("glb picture: %s" % err)
        elif picture.returncode != 0:
            failed.append("glb_picture.py failed (exit %d): %s" % (picture.returncode, err))
        else:
            with open(png, "rb") as f:
                head = f.read(24)
            size = struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None
            if size != (800, 500):
                failed.append("glb_picture.py wrote no PNG of 800 x 500 (%s)" % (size,))
            else:
                passed += 1

    for line in failed + ["skipped: " + s for s in skipped]:
        print(line)
    print("%d passed, %d failed" % (passed, len(failed)) + (", %d skipped" % len(skipped) if skipped else ""))
    if failed:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
