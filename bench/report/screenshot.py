#!/usr/bin/python3
"""Makes docs/report.png, the README's picture of `asmrep report`: the real
page of a real assembly (the printer gantry of the shared data, whose CAD
names are long), opened from disk in headless Chromium at a fixed window
size, with a search typed into the box and the first match's row clicked
(and, where asked, a branch unfolded by a click on its toggle and a part's
where-used paths opened in the table), so that the picture shows the tree
with its highlighted matches and their count, the details of the selected
row with its placement, the bill of materials with the parts the search
finds marked, and the totals.

    bench/report/screenshot.py [--asmrep PATH] [--data DIR] [--example FILE] [--search TEXT] [-o PNG]

Run it again after a change to the page: the PNG is committed, so the
README shows what the page really looks like.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import chromium  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
GANTRY = os.path.join("large", "Sheetmetal_9mm_AWD_X-axis_Stealthchanger_compl.step")


def shown_from(path, data):
    """The folder to run asmrep in and the file's path from it, so that the
    page names the file as a short path: from the repository for our
    examples, from the data folder for its files."""
    path = os.path.abspath(path)
    for folder in (REPO, os.path.abspath(data)):
        if os.path.commonpath([path, folder]) == folder:
            return folder, os.path.relpath(path, folder)
    return os.path.dirname(path), os.path.basename(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--asmrep", default=os.path.join(REPO, "build", "release", "bin", "asmrep"),
                        help="the asmrep binary (default %(default)s)")
    parser.add_argument("--data", default=os.environ.get("ZEMB_STEP_DATA_DIR",
                                                         os.path.join(REPO, "..", "shared", "data", "step")),
                        help="the shared STEP files (default $ZEMB_STEP_DATA_DIR or %(default)s)")
    parser.add_argument("--example", help="the STEP file to show (default DATA/%s)" % GANTRY)
    parser.add_argument("--search", default="bearing", help="text typed into the search box (default %(default)s)")
    parser.add_argument("--unfold", default="",
                        help="definition name of the folded branch to unfold, '' for none (default %(default)s)")
    parser.add_argument("--select", default="F695 flanged bearing",
                        help="definition name of the tree row to select, the first the search highlighted; '' for "
                             "none (default %(default)s)")
    parser.add_argument("--where-used", default="",
                        help="part whose where-used paths to open in the bill of materials, '' for none "
                             "(default %(default)s)")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=800)
    parser.add_argument("-o", "--output", default=os.path.join(REPO, "docs", "report.png"), help="PNG to write")
    args = parser.parse_args()
    # A stopped run quits its browser (the with block) instead of leaving it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if not os.access(args.asmrep, os.X_OK):
        sys.exit("screenshot.py: no asmrep at %s (build it, or give --asmrep)" % args.asmrep)
    if args.example is None:
        args.example = os.path.join(args.data, GANTRY)
    if not os.path.isfile(args.example):
        sys.exit("screenshot.py: no %s (give the shared files' folder with --data, or a file with --example)"
                 % args.example)

    with tempfile.TemporaryDirectory(prefix="asmrep-screenshot-") as work:
        page = os.path.join(work, "report.html")
        folder, example = shown_from(args.example, args.data)
        done = subprocess.run([os.path.abspath(args.asmrep), "report", example, "-o", page], cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode not in (0, 1) or not os.path.isfile(page):
            sys.exit("screenshot.py: asmrep report %s failed (exit %d): %s"
                     % (example, done.returncode, done.stderr.decode(errors="replace").strip()))
        with chromium.Browser(args.width, args.height) as browser:
            d = browser.driver
            d.get("file://" + page)
            WebDriverWait(d, 30).until(lambda d: d.execute_script("return document.body.dataset.state") != "loading")
            if d.execute_script("return document.body.dataset.state") != "ready":
                sys.exit("screenshot.py: the page did not draw: %s" % "; ".join(browser.console_errors()))
            # The search first: it folds the tree back to show its matches,
            # and the branch is unfolded after it by its toggle, as a user would.
            if args.search:
                d.find_element(By.CSS_SELECTOR, "#search").send_keys(args.search)
                WebDriverWait(d, 30).until(
                    lambda d: d.find_element(By.CSS_SELECTOR, "#search-count").get_attribute("data-query") == args.search)
            if args.unfold:
                unfold(d, args.unfold)
            if args.select:
                select(d, args.select)
            if args.where_used:
                where_used(d, args.where_used)
            d.execute_script("window.scrollTo(0, 0)")
            time.sleep(0.3)  # let the last frame be painted
            errors = browser.console_errors()
            if errors:
                sys.exit("screenshot.py: the page logged errors: %s" % "; ".join(errors))
            if not d.save_screenshot(args.output):
                sys.exit("screenshot.py: could not write %s" % args.output)
    print("%s: %d bytes, %dx%d" % (args.output, os.path.getsize(args.output), args.width, args.height))


def unfold(d, name):
    """Clicks the toggle of the first folded node whose definition is name."""
    for li in d.find_elements(By.CSS_SELECTOR, "#tree li.node[aria-expanded='false']"):
        row = li.find_element(By.CSS_SELECTOR, ":scope > .row")
        if row.find_element(By.CSS_SELECTOR, ".definition").get_attribute("title") == name:
            row.find_element(By.CSS_SELECTOR, ".toggle").click()
            return
    sys.exit("screenshot.py: no folded branch %r in the tree" % name)


def select(d, name):
    """Clicks the row of the first highlighted match whose definition is name."""
    for row in d.find_elements(By.CSS_SELECTOR, "#tree li.node.match > .row"):
        if row.find_element(By.CSS_SELECTOR, ".definition").get_attribute("title") == name:
            row.find_element(By.CSS_SELECTOR, ".instance").click()
            WebDriverWait(d, 10).until(
                lambda d: d.find_element(By.CSS_SELECTOR, "#details-body").get_attribute("data-path") is not None)
            return
    sys.exit("screenshot.py: no highlighted row of %r in the tree" % name)


def where_used(d, name):
    """Opens the where-used paths of the bill of materials' row of name."""
    for row in d.find_elements(By.CSS_SELECTOR, "#bom tbody tr"):
        cells = row.find_elements(By.CSS_SELECTOR, "td")
        if cells and cells[0].get_attribute("title") == name:
            row.find_element(By.CSS_SELECTOR, "td.where-used summary").click()
            WebDriverWait(d, 10).until(lambda d: row.find_elements(By.CSS_SELECTOR, "td.where-used button.path"))
            return
    sys.exit("screenshot.py: no part %r in the bill of materials" % name)


if __name__ == "__main__":
    main()
