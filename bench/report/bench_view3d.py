#!/usr/bin/python3
"""How quickly the 3D view of `asmrep report --3d` draws, in headless
Chromium (software WebGL: the GPU is off), and what it adds to the page.

    bench_view3d.py [FILE...] [--asmrep PATH] [--runs 3] [--frames 120]

Without FILE: the shared LattePanda file and an assembly of 1,000 unique
parts (box solids, 20,000 instances) written by make_instances.py. For each
file `asmrep mesh` writes the GLB once, then `asmrep report --glb` the page
(its size, and that of the page without the view); per run a fresh browser
opens the page from disk and
  - first frame: from the navigation's start to the view's first frame
    drawn (#view[data-state=ready]; performance.now() at that frame);
  - orbit: --frames frames of a full turn about the assembly, one per
    animation frame, each drawn and finished (gl.finish) before the next:
    median and 95th percentile of the frame times.
min, median and max over the runs are printed as a Markdown table.

Run by hand on an idle machine; it is no test and ctest does not run it.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(os.path.dirname(REPO), "shared", "data", "step")
sys.path.insert(0, HERE)
import chromium  # noqa: E402


def spread(values):
    values = sorted(values)
    return "%.0f / %.0f / %.0f" % (values[0], statistics.median(values), values[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("files", nargs="*")
    parser.add_argument("--asmrep", default=os.path.join(REPO, "build", "release", "bin", "asmrep"))
    parser.add_argument("--data", default=os.environ.get("ZEMB_STEP_DATA_DIR", DATA))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--frames", type=int, default=120)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bench_view3d_")
    files = list(args.files)
    if not files:
        files.append(os.path.join(args.data, "large", "LattePanda_Mu_H4.0_Horizontal.step"))
        generated = os.path.join(work, "generated_1000.stp")
        subprocess.run([sys.executable, os.path.join(HERE, "make_instances.py"), generated, "--parts", "1000",
                        "--instances", "20000"], check=True, stdout=subprocess.DEVNULL)
        files.append(generated)
    print("headless Chromium, software WebGL; %d runs, %d orbit frames; %d processors, load %.1f" %
          (args.runs, args.frames, os.cpu_count(), os.getloadavg()[0]))
    print("| file | parts / instances drawn | triangles drawn | mesh s | page MB (without view) | "
          "first frame ms | orbit frame ms, median | orbit frame ms, p95 | draw calls |")
    print("|---|---|---|---|---|---|---|---|---|")
    for source in files:
        stem = os.path.splitext(os.path.basename(source))[0]
        glb = os.path.join(work, stem + ".glb")
        started = time.monotonic()
        subprocess.run([args.asmrep, "mesh", source, glb], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        meshed = time.monotonic() - started
        page = os.path.join(work, stem + ".html")
        plain = os.path.join(work, stem + ".plain.html")
        subprocess.run([args.asmrep, "report", source, "-o", page, "--glb", glb], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([args.asmrep, "report", source, "-o", plain], check=True, stdout=subprocess.DEVNULL)
        first, median, p95 = [], [], []
        stats = None
        for _ in range(args.runs):
            with chromium.Browser(1280, 900) as browser:
                driver = browser.driver
                driver.set_page_load_timeout(600)
                driver.set_script_timeout(600)
                driver.get("file://" + page)
                end = time.monotonic() + 600
                while driver.execute_script(
                        "const v = document.getElementById('view'); return v && v.dataset.state") != "ready":
                    if time.monotonic() > end:
                        sys.exit("%s: the view did not draw" % source)
                    time.sleep(0.05)
                timings = driver.execute_script("return window.asmrepReport.view.timings")
                first.append(timings["start"] + timings["firstFrame"])
                times = driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    "window.asmrepReport.view.orbit(arguments[0]).then(done);", args.frames)
                times.sort()
                median.append(statistics.median(times))
                p95.append(times[int(len(times) * 0.95) - 1])
                stats = driver.execute_script("return window.asmrepReport.view.stats()")
        print("| %s | %d / %d | %s | %.1f | %.1f (%.2f) | %s | %s | %s | %d |" % (
            os.path.basename(source), stats["meshes"], stats["instances"], format(stats["triangles"], ","), meshed,
            os.path.getsize(page) / 1e6, os.path.getsize(plain) / 1e6, spread(first), spread(median), spread(p95),
            stats["drawCalls"]))
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
