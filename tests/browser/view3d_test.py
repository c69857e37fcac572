"""asmrep report --3d in a real headless Chromium: the page with its 3D view
loads without console errors and without requests; the canvas shows the
parts (pixels other than the background, read back from the canvas); a
part picked through the page's own API and one clicked with the mouse at
a point the page projects select its tree row and its BOM row; the
instances drawn are the part instances of asmrep info (those of parts the
mesh run gave triangles), and the triangles the page states are those of
the mesh run's manifest; a BOM row highlights its part's instances;
isolate, hide and show all draw what they say. On a shared file that
meshes quickly, the car example, and a page without --3d.

    view3d_test.py ASMREP EXAMPLES_DIR [STEP_DATA_DIR]

Exit 0 when every check holds, 1 with the failures listed, 77 (skipped)
when Chromium, chromedriver or selenium is missing, or this asmrep was
built without the 3D view.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import SKIP, Browser, BrowserMissing  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(asmrep, *arguments):
    return subprocess.run([asmrep, *arguments], capture_output=True, text=True, timeout=300)


# Pixels of the canvas unlike its background (the page's clear colour),
# drawn into a 2D canvas of the page's own: a data: image would need a
# Content-Security-Policy the page does not have.
PIXELS = """
const source = document.getElementById("view-canvas");
const copy = document.createElement("canvas");
copy.width = source.width; copy.height = source.height;
const context = copy.getContext("2d");
context.drawImage(source, 0, 0);
const pixels = context.getImageData(0, 0, copy.width, copy.height).data;
let other = 0;
for (let i = 0; i < pixels.length; i += 4) {
  if (Math.abs(pixels[i] - 0xf6) + Math.abs(pixels[i + 1] - 0xf7) + Math.abs(pixels[i + 2] - 0xf9) > 24) ++other;
}
return [other, pixels.length / 4];
"""


def stats(browser):
    return browser.script("return window.asmrepReport.view.stats()")


def part_instances(info, meshed):
    """Part instances in info's bill of materials, all and those of parts
    that have triangles, by the manifest."""
    total = sum(row["quantity"] for row in info["bom"])
    drawn = sum(row["quantity"] for row in info["bom"] if meshed.get(row["qualifier"], 0) > 0)
    return total, drawn


def leaves_below(browser, path):
    """Part instances below the tree row `path`, counted over the page's
    data (not the view's)."""
    return browser.script("""
const data = window.asmrepReport.data;
let list = data.roots, c = null;
for (const i of arguments[0].split("/").map(Number)) { c = list[i]; list = data.definitions[c[2]].components; }
const count = (d) => data.definitions[d].kind === "part" ? 1
  : data.definitions[d].components.reduce((n, k) => n + count(k[2]), 0);
return count(c[2]);""", path)


def check_view(browser, asmrep, source, work, label):
    glb = work / (label + ".glb")
    meshing = run(asmrep, "mesh", str(source), str(glb))
    if not check(glb.exists(), "%s: asmrep mesh wrote no GLB: %s" % (label, meshing.stderr.strip())):
        return
    manifest = json.loads((work / (label + ".mesh.json")).read_text())
    meshed = {part["qualifier"]: part.get("triangles", 0) for part in manifest["parts"]}
    info = json.loads(run(asmrep, "info", "--json", str(source)).stdout)
    page = work / (label + ".html")
    # The page made with its own mesh run, and with the GLB of the one above.
    for arguments in (["--3d"], ["--glb", str(glb)]):
        done = run(asmrep, "report", str(source), "-o", str(page), *arguments)
        check(done.returncode == 0, "%s: report %s: exit %d: %s" % (label, arguments[0], done.returncode,
                                                                    done.stderr.strip()))
    browser.open(page)
    browser.wait_for("body[data-state=ready]")
    browser.wait_for("#view[data-state=ready], #view[data-state=failed]", timeout=60)
    check(browser.find("#view").get_attribute("data-state") == "ready",
          "%s: the view did not draw: %s" % (label, browser.find("#view-note").text))
    check(browser.console_errors() == [], "%s: console errors %s" % (label, browser.console_errors()))
    check(browser.requests() == [], "%s: requests %s" % (label, browser.requests()))

    total, expected = part_instances(info, meshed)
    seen = stats(browser)
    check(seen["instances"] == expected,
          "%s: %d instances drawn, info has %d part instances with a mesh" % (label, seen["instances"], expected))
    check(seen["nodes"] == info["totals"]["instances"] and seen["mismatched"] == 0,
          "%s: the view's tree has %d nodes (%d unlike the page's), info %d instances" %
          (label, seen["nodes"], seen["mismatched"], info["totals"]["instances"]))
    check(seen["meshes"] == sum(1 for t in meshed.values() if t > 0),
          "%s: %d meshes drawn for %d parts with triangles" % (label, seen["meshes"], len(meshed)))
    triangles = sum(row["quantity"] * meshed.get(row["qualifier"], 0) for row in info["bom"])
    stated = int(browser.find("#view-note").get_attribute("data-triangles"))
    check(stated == triangles, "%s: the page states %d triangles, the manifest makes %d" % (label, stated, triangles))
    if expected < total:
        print("%s: %d of %d part instances have no triangles (their parts have no faces): the view draws the rest"
              % (label, total - expected, total))
    if expected == 0:
        check("Nothing to draw" in browser.find("#view-note").text,
              "%s: a view with nothing to draw does not say so" % label)
        return

    browser.drawn()
    other, pixels = browser.script(PIXELS)
    check(other > pixels * 0.01, "%s: the canvas shows %d pixels of %d unlike its background" % (label, other, pixels))

    # Picking through the page's API: the point it gives for an instance
    # picks that instance, and selects its tree row and BOM row.
    paths = browser.script("return [...new Set(window.asmrepReport.view.paths())]")
    picked = 0
    for path in paths[:40]:
        point = browser.script("return window.asmrepReport.view.pointOf(arguments[0])", path)
        if point is None:
            continue
        got = browser.script("return window.asmrepReport.pick(arguments[0], arguments[1])", point["x"], point["y"])
        check(got == path, "%s: pick at the point of %s picked %s" % (label, path, got))
        browser.drawn()
        row = browser.find("#tree li.selected")
        check(row.get_attribute("data-path") == path, "%s: pick of %s selected tree row %s" %
              (label, path, row.get_attribute("data-path")))
        definition = row.get_attribute("data-definition")
        bom = browser.find_all("#bom tbody tr.selected")
        check([tr.get_attribute("data-definition") for tr in bom] == [definition],
              "%s: pick of %s marked BOM rows %s, not its part %s" %
              (label, path, [tr.get_attribute("data-definition") for tr in bom], definition))
        picked += 1
        if picked == 3:
            break
    check(picked > 0, "%s: no instance of %d had a point in view to pick" % (label, len(paths)))

    # A real click at a projected point, after fitting the whole view.
    from selenium.webdriver.common.action_chains import ActionChains
    browser.script("window.asmrepReport.view.fit()")
    browser.drawn()
    canvas = browser.find("#view-canvas")
    rect = browser.script("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]",
                          canvas)
    # The click lands on whole pixels: an instance is clicked where it, and
    # not a neighbour, is what the page picks a pixel around that point.
    clicked = None
    offset = None
    for path in reversed(paths[-40:]):
        point = browser.script("return window.asmrepReport.view.pointOf(arguments[0])", path)
        if point is None:
            continue
        dx, dy = int(point["x"] - rect[0] - rect[2] / 2), int(point["y"] - rect[1] - rect[3] / 2)
        x, y = rect[0] + rect[2] / 2 + dx, rect[1] + rect[3] / 2 + dy
        around = [browser.script("return window.asmrepReport.pick(arguments[0], arguments[1])", x + ox, y + oy)
                  for ox in (-1, 0, 1) for oy in (-1, 0, 1)]
        if all(got == path for got in around):
            clicked, offset = path, (dx, dy)
            break
    if check(clicked is not None, "%s: no instance in view to click" % label):
        # Something else selected first, so that only the click can select it.
        browser.script("window.asmrepReport.selectPath('')")
        browser.drawn()
        ActionChains(browser.driver).move_to_element_with_offset(canvas, offset[0], offset[1]).click().perform()
        selected = browser.until(lambda: browser.script(
            "const li = document.querySelector('#tree li.selected'); return li && li.dataset.path"),
            lambda value: value == clicked)
        check(selected == clicked, "%s: a click at the point of %s selected tree row %s" % (label, clicked, selected))

    # A BOM row highlights every instance of its part.
    tr = browser.find("#bom tbody tr[data-definition]")
    definition = int(tr.get_attribute("data-definition"))
    tr.find_element("css selector", "td.name").click()
    quantity = browser.script("return window.asmrepReport.data.definitions[arguments[0]].quantity", definition)
    qualifier = browser.script("return window.asmrepReport.data.definitions[arguments[0]].qualifier", definition)
    want = quantity if meshed.get(qualifier, 0) > 0 else 0
    got = browser.until(lambda: stats(browser)["highlighted"], lambda value: value == want)
    check(got == want, "%s: BOM row of a part of %d instances highlights %d" % (label, want, got))

    # Isolate the first sub-assembly, hide it, show all again.
    sub = browser.find_all("#tree li.node[data-kind=sub-assembly]")
    if sub:
        path = sub[0].get_attribute("data-path")
        sub[0].find_element("css selector", ":scope > .row .instance").click()
        below = leaves_below(browser, path)
        browser.find("#view-isolate").click()
        isolated = browser.until(lambda: stats(browser)["instances"], lambda value: value <= below)
        check(0 < isolated <= below, "%s: isolating %s draws %d instances, %d are below it" %
              (label, path, isolated, below))
        browser.find("#view-show-all").click()
        browser.find("#view-hide").click()
        hidden = browser.until(lambda: stats(browser)["instances"], lambda value: value == expected - isolated)
        check(hidden == expected - isolated, "%s: hiding %s draws %d of %d" % (label, path, hidden, expected))
        browser.find("#view-show-all").click()
        shown = browser.until(lambda: stats(browser)["instances"], lambda value: value == expected)
        check(shown == expected, "%s: show all draws %d of %d" % (label, shown, expected))
    check(browser.console_errors() == [], "%s: console errors after use %s" % (label, browser.console_errors()))


def check_without_view(browser, asmrep, source, work):
    page = work / "plain.html"
    run(asmrep, "report", str(source), "-o", str(page))
    browser.open(page)
    browser.wait_for("body[data-state=ready]")
    check(browser.find_all("#report-glb") == [] and not browser.find("#view").is_displayed(),
          "a page without --3d shows a 3D view")
    check(browser.script("return window.asmrepReport.view") is None, "a page without --3d has a view's API")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    asmrep, examples = sys.argv[1], pathlib.Path(sys.argv[2])
    data = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else None
    probe = run(asmrep, "report", "--help")
    if "--3d" not in probe.stdout:
        print("this asmrep has no report --3d")
        return 1
    with tempfile.TemporaryDirectory(prefix="asmrep-view3d-") as folder:
        work = pathlib.Path(folder)
        missing = run(asmrep, "report", str(examples / "car" / "car.stp"), "-o", str(work / "x.html"), "--3d")
        if "3D viewer, which was not built" in missing.stderr:
            check(len(missing.stderr.strip().splitlines()) == 1 and missing.returncode == 1 and
                  not (work / "x.html").exists(), "report --3d without the viewer: %r" % missing.stderr)
            print("skipped: " + missing.stderr.strip())
            return SKIP if not failures else 1
        try:
            browser = Browser(1280, 900)
        except BrowserMissing as error:
            print("skipped: %s" % error)
            return SKIP
        with browser:
            browser.viewport(1280, 800)
            sources = [("car", examples / "car" / "car.stp")]
            shared = data / "cax-if-occt-import-js" / "as1-oc-214.stp" if data is not None else None
            if shared is not None and shared.exists():
                sources.insert(0, ("as1-oc-214", shared))
            else:
                print("shared file as1-oc-214.stp not found: left out")
            for label, source in sources:
                check_view(browser, asmrep, source, work, label)
            check_without_view(browser, asmrep, examples / "car" / "car.stp", work)
    for failure in failures:
        print("FAIL:", failure)
    print("%s: %d failure%s" % ("view3d", len(failures), "" if len(failures) == 1 else "s"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
