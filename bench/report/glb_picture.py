#!/usr/bin/python3
"""Makes docs/mesh-car.png, the README's picture of a GLB of asmrep mesh:
the car example (examples/car/car.stp, whose parts are solids) meshed by
asmrep mesh, drawn by three (npm, bundled with esbuild as the report's
viewer is) in a page this script writes, in headless Chromium at a fixed
window size, and saved as a screenshot.

    bench/report/glb_picture.py [--asmrep PATH] [--npm DIR] [--example FILE] [--gpu-instancing] [-o PNG]

The page measures what it drew before the picture is kept: at least 5 % of
the canvas is the model, in more than a few shades (lit, not a flat
silhouette), and the drawn pixels stay clear of every edge by 2 % of the
canvas (the model is not clipped). Any of these failing, or an error in
the page's console, writes no picture. Run it again after a change to the
mesh output: the PNG is committed.
"""
import argparse
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import chromium  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))

PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>%(title)s</title>
<style>html, body { margin: 0; height: 100%%; overflow: hidden; } canvas { display: block; width: 100%%; height: 100%%; }</style>
</head><body data-state="loading"><canvas id="view"></canvas>
<script type="application/octet-stream" id="glb">%(glb)s</script>
<script>%(script)s</script>
</body></html>
"""


def fail(message):
    sys.exit("glb_picture.py: " + message)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--asmrep", default=os.path.join(REPO, "build", "release", "bin", "asmrep"),
                        help="the asmrep binary (default %(default)s)")
    parser.add_argument("--npm", default=os.path.join(REPO, "build", "npm", "node_modules"),
                        help="node_modules with three and esbuild (default %(default)s)")
    parser.add_argument("--example", default=os.path.join(REPO, "examples", "car", "car.stp"),
                        help="the STEP file to mesh and show (default %(default)s)")
    parser.add_argument("--gpu-instancing", action="store_true", help="mesh with --gpu-instancing")
    parser.add_argument("--width", type=int, default=1200)
    parser.add_argument("--height", type=int, default=700)
    parser.add_argument("-o", "--output", default=os.path.join(REPO, "docs", "mesh-car.png"), help="PNG to write")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    for need in ("three", "esbuild"):
        if not os.path.isdir(os.path.join(args.npm, need)):
            fail("no %s in %s (npm install --prefix build/npm three@0.170.0 esbuild@0.24.0)" % (need, args.npm))

    with tempfile.TemporaryDirectory(prefix="asmrep-glb-picture-") as work:
        glb = os.path.join(work, "model.glb")
        command = [args.asmrep, "mesh", args.example, glb] + (["--gpu-instancing"] if args.gpu_instancing else [])
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            fail("asmrep mesh failed (exit %d): %s" % (done.returncode, done.stderr.strip()))
        script = os.path.join(work, "picture.js")
        done = subprocess.run(["node", os.path.join(REPO, "tools", "asmrep", "report", "bundle_viewer.mjs"), args.npm,
                               os.path.join(HERE, "glb_picture.js"), script], capture_output=True, text=True)
        if done.returncode != 0:
            fail("the page's script was not bundled: %s" % done.stderr.strip())
        page = os.path.join(work, "picture.html")
        with open(glb, "rb") as f, open(script, encoding="utf-8") as g, open(page, "w", encoding="utf-8") as out:
            out.write(PAGE % {"title": os.path.basename(args.example), "glb": base64.b64encode(f.read()).decode(),
                              "script": g.read()})
        with chromium.Browser(args.width, args.height) as browser:
            d = browser.driver
            d.get("file://" + page)
            WebDriverWait(d, 60).until(lambda d: d.execute_script("return document.body.dataset.state") != "loading")
            state = d.execute_script("return document.body.dataset.state")
            if state != "ready":
                fail("the page did not draw (%s): %s" % (state, "; ".join(browser.console_errors())))
            stats = d.execute_script("return window.pictureStats")
            errors = browser.console_errors()
            if errors:
                fail("the page logged errors: %s" % "; ".join(errors))
            left, top, right, bottom = stats["box"]
            margin = 0.02
            clear = (left >= margin * stats["width"] and top >= margin * stats["height"] and
                     right < (1 - margin) * stats["width"] and bottom < (1 - margin) * stats["height"])
            print(json.dumps(stats))
            if stats["share"] < 0.05 or stats["shades"] < 16:
                fail("the picture shows too little of the model: %.1f %% of the canvas in %d shades"
                     % (100 * stats["share"], stats["shades"]))
            if not clear:
                fail("the model reaches the canvas's edge (drawn pixels in %s of %dx%d): it is clipped"
                     % (stats["box"], stats["width"], stats["height"]))
            if not d.save_screenshot(args.output):
                fail("could not write %s" % args.output)
    print("%s: %d bytes, %dx%d; the model covers %.1f %% of it in %d shades, its pixels in x %d..%d, y %d..%d; "
          "%d meshes drawn, %d triangles"
          % (args.output, os.path.getsize(args.output), args.width, args.height, 100 * stats["share"],
             stats["shades"], left, right, top, bottom, stats["meshes"], stats["triangles"]))


if __name__ == "__main__":
    main()
