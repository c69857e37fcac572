"""asmrep report's page in a real headless Chromium, driven by clicks and
typing: an example, a shared sample assembly, a copy of an assembly with
one part file removed, a file with markup in its names, a file that
cannot be read and the triangles column a mesh run's manifest adds; and what a person sees of every shared file's page and
every example's at 1280x800 and 1920x1080 (nothing wider than the window,
bill-of-materials rows of at most two lines with the first ten in view,
tree labels inside their panel, every name cut short whole in its title
and in the details of its row). One browser session for all of them.

    report_test.py ASMREP EXAMPLES_DIR [STEP_DATA_DIR]

Exit 0 when every check holds, 1 with the failures listed, 77 (skipped)
when Chromium, chromedriver or selenium is missing. The shared files are
left out, and said so, when STEP_DATA_DIR is not there.
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import SKIP, Browser, BrowserMissing  # noqa: E402


def step_files(folder):
    """Every .stp and .step file below `folder` (any case), sorted."""
    return sorted(pathlib.Path(d) / f for d, _, files in os.walk(folder) for f in files
                  if f.lower().endswith((".stp", ".step")))

failures = []


class Stop(Exception):
    """A page that cannot be checked further; its failure is recorded."""


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(asmrep, *arguments):
    return subprocess.run([asmrep, *arguments], capture_output=True, text=True, timeout=120)


def report(asmrep, source, page, expected_status=0):
    done = run(asmrep, "report", str(source), "-o", str(page))
    check(done.returncode == expected_status,
          "report %s: exit %d, expected %d: %s" % (source, done.returncode, expected_status, done.stderr.strip()))
    return done


def step_file(names, parts_per_assembly=2):
    """A file whose top assembly holds `parts_per_assembly` instances of
    each of `names` (STEP strings), each a part."""
    lines = ["ISO-10303-21;", "HEADER;", "FILE_DESCRIPTION((''),'2;1');",
             "FILE_NAME('names.stp','',(''),(''),'','','');", "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));", "ENDSEC;",
             "DATA;", "#1=APPLICATION_CONTEXT('');", "#2=PRODUCT_CONTEXT('',#1,'mechanical');",
             "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');",
             "#10=PRODUCT('top','Top','',(#2));", "#11=PRODUCT_DEFINITION_FORMATION('','',#10);",
             "#12=PRODUCT_DEFINITION('design','',#11,#3);"]
    entity = 20
    usages = []
    for i, name in enumerate(names):
        lines.append("#%d=PRODUCT('p%d','%s','',(#2));" % (entity, i, name))
        lines.append("#%d=PRODUCT_DEFINITION_FORMATION('','',#%d);" % (entity + 1, entity))
        lines.append("#%d=PRODUCT_DEFINITION('design','',#%d,#3);" % (entity + 2, entity + 1))
        for k in range(parts_per_assembly):
            usages.append("NEXT_ASSEMBLY_USAGE_OCCURRENCE('u%d_%d','%s %d','',#12,#%d,$);" % (i, k, name, k, entity + 2))
        entity += 3
    for usage in usages:
        lines.append("#%d=%s" % (entity, usage))
        entity += 1
    lines += ["ENDSEC;", "END-ISO-10303-21;", ""]
    return "\n".join(lines)


def chain_file(levels, uses=2):
    """Assemblies each holding `uses` instances of the next, down to one
    part: the expanded tree has uses ** levels leaves."""
    lines = ["ISO-10303-21;", "HEADER;", "FILE_DESCRIPTION((''),'2;1');",
             "FILE_NAME('chain.stp','',(''),(''),'','','');", "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));", "ENDSEC;",
             "DATA;", "#1=APPLICATION_CONTEXT('');", "#2=PRODUCT_CONTEXT('',#1,'mechanical');",
             "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');"]
    for i in range(levels + 1):
        name = "Leaf" if i == levels else "Level %d" % i
        entity = 10 + 3 * i
        lines.append("#%d=PRODUCT('p%d','%s','',(#2));" % (entity, i, name))
        lines.append("#%d=PRODUCT_DEFINITION_FORMATION('','',#%d);" % (entity + 1, entity))
        lines.append("#%d=PRODUCT_DEFINITION('design','',#%d,#3);" % (entity + 2, entity + 1))
    entity = 10 + 3 * (levels + 1)
    for i in range(levels):
        for k in range(uses):
            lines.append("#%d=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u%d','use %d','',#%d,#%d,$);" %
                         (entity, k, k, 12 + 3 * i, 15 + 3 * i))
            entity += 1
    lines += ["ENDSEC;", "END-ISO-10303-21;", ""]
    return "\n".join(lines)


def tree_matches(nodes, query):
    """Instances of info --json's expanded tree that a search for `query`
    finds: by instance name or id, definition name or qualifier."""
    found = 0
    stack = list(nodes)
    while stack:
        node = stack.pop()
        texts = (node["instance"], node["id"], node["definition"], node["qualifier"])
        found += any(query.lower() in text.lower() for text in texts)
        stack.extend(node.get("children", []))
    return found


def info_tree(asmrep, source):
    done = run(asmrep, "info", str(source), "--json", "--expand")
    return json.loads(done.stdout)["tree"]


def load(browser, page, label):
    browser.open(page)
    state = browser.wait_for("body[data-state=ready], body[data-state=failed]").get_attribute("data-state")
    check(state == "ready", "%s: the page's script did not finish (state %s)" % (label, state))
    errors = browser.console_errors()
    check(errors == [], "%s: console errors: %s" % (label, errors))
    requested = browser.requests()
    check(requested == [], "%s: requests beyond the page's file: %s" % (label, requested))
    if state != "ready":
        raise Stop()
    return browser.script("return window.asmrepReport.data")


def node(browser, path):
    return browser.find('li.node[data-path="%s"]' % path)


def expanded(browser, path):
    return browser.script("return document.querySelector(`li.node[data-path=\"${arguments[0]}\"]`)"
                          ".getAttribute('aria-expanded')", path)


def type_search(browser, text):
    box = browser.find("#search")
    box.clear()
    box.send_keys(text)
    # The page searches once per frame for the keys typed before it.
    end = time.monotonic() + 10
    while True:
        count = browser.script("const e = document.getElementById('search-count');"
                               "return {query: e.dataset.query, matches: e.dataset.matches, shown: e.dataset.shown,"
                               "text: e.textContent}")
        if count["query"] == text or time.monotonic() > end:
            break
        time.sleep(0.02)
    check(count["query"] == text, "search %r: the count answers %r" % (text, count["query"]))
    return count


def bom_column(browser, name):
    return browser.script("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)",
                          "#bom tbody td.%s" % name)


def visible(browser, css):
    """The elements `css` selects that are shown (none of their ancestors
    folded away), as {path, classes, text}, in one call to the browser once
    the page has drawn what was done to it."""
    browser.drawn()
    return browser.script("""return [...document.querySelectorAll(arguments[0])].map((e) => ({
        path: e.dataset.path, classes: [...e.classList], text: e.innerText,
        shown: e.checkVisibility()}))""", css)


def all_shown(elements):
    return elements != [] and all(e["shown"] for e in elements)


def check_example(browser, asmrep, examples, work):
    source = examples / "car" / "car.stp"
    page = work / "car.html"
    report(asmrep, source, page)
    data = load(browser, page, "car")
    label = "car"

    # Folded below the second level: the file and its instances unfolded.
    check(expanded(browser, "") == "true", "%s: the file's node is folded" % label)
    check(expanded(browser, "1") == "true", "%s: wheel 1 is folded at first" % label)
    check(node(browser, "1/0").is_displayed(), "%s: wheel 1's rim is not shown" % label)

    # Folding by clicking.
    node(browser, "1").find_element("css selector", ".toggle").click()
    check(expanded(browser, "1") == "false", "%s: clicking wheel 1 does not fold it" % label)
    check(not node(browser, "1/0").is_displayed(), "%s: a folded wheel still shows its rim" % label)
    node(browser, "1").find_element("css selector", ".toggle").click()
    check(node(browser, "1/0").is_displayed(), "%s: unfolding wheel 1 again shows no rim" % label)

    # The keyboard: down to wheel 1, left folds it, right unfolds it and
    # then goes to its rim.
    from selenium.webdriver.common.keys import Keys
    node(browser, "").find_element("css selector", ".row .instance").click()
    focused = lambda: browser.script("return document.activeElement.parentElement.dataset.path")
    for key, path, state in ((Keys.ARROW_DOWN, "0", None), (Keys.ARROW_DOWN, "1", "true"),
                             (Keys.ARROW_LEFT, "1", "false"), (Keys.ARROW_DOWN, "2", "false"),
                             (Keys.ARROW_UP, "1", "false"), (Keys.ARROW_RIGHT, "1", "true"),
                             (Keys.ARROW_RIGHT, "1/0", None), (Keys.ARROW_LEFT, "1", "true")):
        browser.driver.switch_to.active_element.send_keys(key)
        check(focused() == path and (state is None or expanded(browser, "1") == state),
              "%s: after %r the focus is on %r, wheel 1 %s" % (label, key, focused(), expanded(browser, "1")))

    # Each row: instance, definition, kind, quantity under its parent.
    bolt = node(browser, "1/2")
    texts = [bolt.find_element("css selector", css).text for css in (".instance", ".definition", ".kind", ".quantity")]
    check(texts == ["wheel bolt 1", "Bolt M12", "part", "\u00d75"], "%s: a bolt's row shows %s" % (label, texts))

    # Expand all unfolds everything; collapse all keeps the top level.
    browser.find("#collapse-all").click()
    check(not node(browser, "1/0").is_displayed(), "%s: collapse all leaves wheel 1 unfolded" % label)
    check(node(browser, "1").is_displayed(), "%s: collapse all hides the top level" % label)
    browser.find("#expand-all").click()
    shown = [e for e in visible(browser, "li.node") if e["shown"]]
    check(len(shown) == data["totals"]["instances"] + 1,
          "%s: expand all shows %d rows, not the %d instances and the file" %
          (label, len(shown), data["totals"]["instances"]))
    check(browser.find_all('li[aria-expanded="false"]') == [], "%s: expand all leaves nodes folded" % label)

    # Search, case-insensitive, against the expanded tree of info --json.
    tree = info_tree(asmrep, source)
    browser.find("#collapse-all").click()
    count = type_search(browser, "BOLT")
    expected = tree_matches(tree, "bolt")
    check(count["matches"] == str(expected),
          "%s: search BOLT finds %s, info's tree has %d" % (label, count["matches"], expected))
    check(str(expected) in count["text"], "%s: the count says %r" % (label, count["text"]))
    matches = visible(browser, "li.node.match")
    check(len(matches) == expected, "%s: %d highlighted, %d found" % (label, len(matches), expected))
    check(all_shown(matches), "%s: a match is left folded away" % label)
    marked = browser.script("return [...document.querySelectorAll('#bom tbody tr.match .qualifier')]"
                            ".map((e) => e.textContent)")
    check(marked == ["bolt"], "%s: the bill of materials marks %s for BOLT" % (label, marked))
    count = type_search(browser, "no such part anywhere")
    check(count["matches"] == "0" and browser.find_all("li.node.match") == [],
          "%s: a search for nothing leaves %s matches" % (label, count["matches"]))

    # The bill of materials sorted by clicking its headers.
    quantity = browser.find('#bom th[data-sort="quantity"] button')
    quantity.click()
    values = [int(text.replace(",", "")) for text in bom_column(browser, "quantity")]
    check(values == sorted(values) and len(values) == data["totals"]["unique_parts"],
          "%s: quantity ascending gives %s" % (label, values))
    quantity.click()
    values = [int(text.replace(",", "")) for text in bom_column(browser, "quantity")]
    check(values == sorted(values, reverse=True), "%s: quantity descending gives %s" % (label, values))
    check(browser.find('#bom th[data-sort="quantity"]').get_attribute("aria-sort") == "descending",
          "%s: the quantity header does not say descending" % label)
    browser.find('#bom th[data-sort="qualifier"] button').click()
    values = bom_column(browser, "qualifier")
    check(values == sorted(values, key=str.lower), "%s: qualifier ascending gives %s" % (label, values))

    # Where used: the bolt is in the car's wheels and its engine; a path
    # shows its first instance in the tree.
    row = [tr for tr in browser.find_all("#bom tbody tr") if tr.find_element("css selector", ".qualifier").text == "bolt"]
    if check(len(row) == 1, "%s: no bolt row in the bill of materials" % label):
        row[0].find_element("css selector", "details summary").click()
        # The paths are listed by the details' toggle event, which follows the click.
        paths = browser.until(lambda: row[0].find_elements("css selector", "button.path"), lambda p: len(p) >= 2)
        check(len(paths) == 2, "%s: the bolt has %d where-used paths, not 2" % (label, len(paths)))
        if paths:
            paths[0].click()
            shown = browser.until(lambda: visible(browser, "li.node.match > .row .definition"),
                                  lambda s: len(s) == 1 and all_shown(s) and s[0]["text"] == "Bolt M12")
            check(len(shown) == 1 and all_shown(shown) and shown[0]["text"] == "Bolt M12",
                  "%s: a where-used path does not show a bolt in the tree: %s" % (label, shown))
    check(browser.find("#problem-count").get_attribute("data-value") == "0", "%s: problems on a sound file" % label)


def check_shared(browser, asmrep, data_dir, work):
    source = data_dir / "cax-if-occt-import-js" / "as1-oc-214.stp"
    page = work / "as1.html"
    report(asmrep, source, page)
    load(browser, page, "as1-oc-214")
    label = "as1-oc-214"
    # l-bracket-assembly_1 (level 1) is unfolded, its nut-bolt assemblies
    # (level 2) are not.
    check(expanded(browser, "1") == "true", "%s: a top-level assembly is folded" % label)
    check(expanded(browser, "1/0") == "false", "%s: a second-level assembly is unfolded at first" % label)
    count = type_search(browser, "Nut")
    expected = tree_matches(info_tree(asmrep, source), "nut")
    check(count["matches"] == str(expected),
          "%s: search Nut finds %s, info's tree has %d" % (label, count["matches"], expected))
    deep = [e for e in visible(browser, "li.node.match") if e["path"].count("/") == 2]
    check(all_shown(deep), "%s: a third-level match is not unfolded" % label)


def check_missing(browser, asmrep, data_dir, work):
    folder = work / "xr1-tc-214"
    shutil.copytree(data_dir / "occt-dataset" / "xr1-tc-214", folder)
    (folder / "xr1-tc-nut.stp").unlink()
    page = work / "missing.html"
    report(asmrep, folder / "trj4_xr1-tc-214.stp", page, expected_status=1)
    load(browser, page, "missing")
    label = "missing part file"
    problems = browser.find_all('#problem-list li.problem[data-kind="missing-file"]')
    check(len(problems) >= 1 and all("xr1-tc-nut.stp" in li.text for li in problems),
          "%s: the panel lists %s" % (label, [li.text for li in problems]))
    marked = browser.until(lambda: visible(browser, "li.node.missing"),
                           lambda m: all_shown(m) and "file missing" in m[0]["text"])
    check(all_shown(marked) and "file missing" in marked[0]["text"],
          "%s: the tree does not mark the part whose file is missing" % label)
    if problems:
        problems[0].find_element("css selector", "button.reveal").click()
        shown = browser.until(lambda: visible(browser, "li.node.match"),
                              lambda s: all_shown(s) and all("missing" in e["classes"] for e in s))
        check(all_shown(shown) and all("missing" in e["classes"] for e in shown),
              "%s: show in tree highlights %s" % (label, shown))
    check(browser.find_all("#bom tbody tr.missing"), "%s: the bill of materials does not mark the part" % label)


# Names that would be markup, end the data's script element or a string.
MARKUP_NAMES = ["<script>alert(1)</script>", "</script><script>window.pwned=1</script>",
                "<!-- <img src=x onerror=window.pwned=1>", "\"quoted\" & ''apostrophes''",
                "line\\X2\\2028\\X0\\separator"]


def check_mesh_column(browser, asmrep, examples, work):
    """report --mesh: a triangles column after the quantity, each part's
    figure from the manifest (none for a part it leaves out), sortable with
    the parts without a figure last, its header whole; without --mesh no
    such column."""
    source = examples / "car" / "car.stp"
    label = "report --mesh"
    figures = {"chassis": 12, "rim": 1228, "tire": 232, "bolt": 144, "block": 9}
    manifest = work / "car.mesh.json"
    manifest.write_text(json.dumps({
        "source": str(source), "output": "car.glb", "settings": "",
        "parts": [{"qualifier": q, "name": q, "file": q + ".mesh", "status": "meshed", "triangles": n}
                  for q, n in figures.items()] + [{"qualifier": "piston", "name": "Piston", "file": "p.mesh",
                                                   "status": "failed", "error": "a fixture"}],
        "summary": {"parts": 6, "meshed": 5, "failed": 1, "timed_out": 0, "triangles": sum(figures.values())}}))
    page = work / "car-mesh.html"
    done = run(asmrep, "report", str(source), "-o", str(page), "--mesh", str(manifest))
    check(done.returncode == 0 and done.stderr == "", "%s: exit %d: %s" % (label, done.returncode, done.stderr))
    load(browser, page, label)
    headers = browser.script("return [...document.querySelectorAll('#bom thead th')].map((e) => e.dataset.sort)")
    check(headers == ["name", "qualifier", "quantity", "triangles", "where-used", "file"],
          "%s: the headers are %s" % (label, headers))
    rows = browser.script("return [...document.querySelectorAll('#bom tbody tr')].map((tr) => "
                          "[tr.querySelector('.qualifier').textContent, tr.querySelector('.triangles').textContent])")
    shown = {q: n for q, n in rows}
    expected = dict({q: "{:,}".format(n) for q, n in figures.items()}, piston="")
    check(shown == expected, "%s: the triangles shown are %s, not %s" % (label, shown, expected))
    button = browser.find('#bom th[data-sort="triangles"] button')
    button.click()
    button.click()
    values = bom_column(browser, "triangles")
    check(values == ["1,228", "232", "144", "12", "9", ""], "%s: triangles descending gives %s" % (label, values))
    cut = browser.script("return [...document.querySelectorAll('#bom thead th button')]"
                         ".filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent)")
    check(cut == [], "%s: headers cut short: %s" % (label, cut))
    report(asmrep, source, work / "car-plain.html")
    load(browser, work / "car-plain.html", "report without --mesh")
    check(browser.find_all('#bom th[data-sort="triangles"]') == [] and browser.find_all("#bom td.triangles") == [],
          "report without --mesh has a triangles column")


def check_markup(browser, asmrep, work):
    source = work / "names.stp"
    source.write_text(step_file(MARKUP_NAMES), encoding="ascii")
    page = work / "names.html"
    report(asmrep, source, page)
    data = load(browser, page, "markup names")
    label = "markup names"
    expected = [name.replace("''", "'").replace("\\X2\\2028\\X0\\", "\u2028") for name in MARKUP_NAMES]
    check([d["name"] for d in data["definitions"]] == expected,
          "%s: the data holds %s" % (label, [d["name"] for d in data["definitions"]]))
    shown = visible(browser, "li.node[data-definition]")
    texts = browser.script("return [...document.querySelectorAll('li.node[data-definition] > .row .definition')]"
                           ".map(e => e.textContent)")
    check(sorted(set(texts)) == sorted(expected), "%s: the tree shows %s" % (label, texts))
    check(len(shown) == 2 * len(MARKUP_NAMES), "%s: %d rows, not %d" % (label, len(shown), 2 * len(MARKUP_NAMES)))
    check(browser.script("return document.scripts.length") == 3 and browser.find_all("img") == [] and
          browser.script("return window.pwned === undefined"), "%s: a name became markup" % label)
    try:
        alert = browser.driver.switch_to.alert
        failures.append("%s: an alert opened: %s" % (label, alert.text))
        alert.dismiss()
    except Exception:
        pass
    count = type_search(browser, "<SCRIPT>")
    check(count["matches"] == "4", "%s: search <SCRIPT> finds %s, not 4" %
          (label, count["matches"]))


def check_huge_tree(browser, asmrep, work):
    """A chain of 40 levels that each use the next twice: 2^40 leaves in the
    expanded tree, 41 definitions in the page."""
    source = work / "chain.stp"
    source.write_text(chain_file(40), encoding="ascii")
    page = work / "chain.html"
    report(asmrep, source, page)
    load(browser, page, "chain")
    label = "chain of 40 levels"
    leaves = 2 ** 40
    count = type_search(browser, "leaf")
    check(count["matches"] == str(leaves) and count["shown"] == "200",
          "%s: search leaf gives %s matches, %s shown" %
          (label, count["matches"], count["shown"]))
    check("first 200 of 1,099,511,627,776" in count["text"], "%s: the count says %r" % (label, count["text"]))
    matches = visible(browser, "li.node.match")
    check(len(matches) == 200 and all_shown(matches), "%s: %d leaves highlighted" % (label, len(matches)))
    browser.find("#expand-all").click()
    rows = browser.script("return document.querySelectorAll('li.node').length")
    note = browser.find("#tree-note").text
    check(rows < 20000 and "Unfolded the first" in note, "%s: expand all made %d rows, said %r" % (label, rows, note))
    row = browser.find("#bom tbody tr")
    check(row.find_element("css selector", ".quantity").text == "1,099,511,627,776",
          "%s: the leaf's quantity reads %s" % (label, row.find_element("css selector", ".quantity").text))


def check_deep_tree(browser, asmrep, work):
    """A chain of 2,000 levels, one instance each: deeper than the page
    unfolds (a browser's layout ends the tab some thousand levels down)."""
    source = work / "deep.stp"
    source.write_text(chain_file(2000, uses=1), encoding="ascii")
    page = work / "deep.html"
    report(asmrep, source, page)
    load(browser, page, "deep")
    label = "chain of 2,000 levels"
    count = type_search(browser, "leaf")
    note = browser.find("#tree-note").text
    check(count["matches"] == "1" and count["shown"] == "0" and "deeper than the 256 levels" in note,
          "%s: search leaf gives %s, %s shown, note %r" % (label, count["matches"], count["shown"], note))
    count = type_search(browser, "level 256")
    check(count["shown"] == "1", "%s: the match on level 256 is not shown" % label)
    flagged = browser.until(lambda: visible(browser, "li.node.match"),
                            lambda f: all_shown(f) and "deeper levels not shown" in f[0]["text"])
    check(all_shown(flagged) and "deeper levels not shown" in flagged[0]["text"],
          "%s: the last level unfolded says nothing of those below: %s" % (label, flagged))
    check(browser.console_errors() == [], "%s: console errors" % label)


def check_unreadable(browser, asmrep, work):
    source = work / "broken.stp"
    source.write_text("ISO-10303-21;\nHEADER;\nthis is not STEP\n", encoding="ascii")
    page = work / "broken.html"
    done = report(asmrep, source, page, expected_status=1)
    load(browser, page, "unreadable")
    errors = browser.find_all('#problem-list li.problem[data-kind="read-error"]')
    first = done.stderr.strip().splitlines()[0] if done.stderr.strip() else ""
    check(len(errors) == 1 and first.replace("asmrep: ", "") in errors[0].text,
          "unreadable: the panel shows %s for %r" % ([li.text for li in errors], first))


# What a person sees of the page as it stands, measured in the browser in
# one call: the page's own scrolling, the bill of materials' rows, the tree's
# labels against their panel and the names cut short against their titles.
# Rows the tree leaves to the browser to lay out when scrolled to
# (content-visibility) are laid out first, as scrolling to them would.
MEASURE = r"""
const page = document.scrollingElement;
const out = {sideways: page.scrollWidth - page.clientWidth, scrolledY: window.scrollY,
             width: innerWidth, height: innerHeight, problems: []};
const inside = (rect, box) => rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5 &&
                              rect.top >= box.top - 0.5 && rect.bottom <= box.bottom + 0.5;
const clip = (el) => {
  const r = el.getBoundingClientRect();
  return {left: r.left + el.clientLeft, top: r.top + el.clientTop,
          right: r.left + el.clientLeft + el.clientWidth, bottom: r.top + el.clientTop + el.clientHeight};
};
const view = {left: 0, top: 0, right: innerWidth, bottom: innerHeight};
const cut = (el) => el.scrollWidth > el.clientWidth + 1;

const bomArea = clip(document.getElementById("bom-scroll") || page);
const rows = [...document.querySelectorAll("#bom tbody tr")];
if (rows.length > 0) {
  const td = getComputedStyle(rows[0].cells[0]);
  const line = parseFloat(td.lineHeight);
  const most = 2 * line + parseFloat(td.paddingTop) + parseFloat(td.paddingBottom) + parseFloat(td.borderBottomWidth) + 1;
  out.lineHeight = line;
  out.tallest = Math.max(...rows.map((tr) => tr.getBoundingClientRect().height));
  for (const tr of rows) {
    const h = tr.getBoundingClientRect().height;
    if (h > most) out.problems.push("BOM row " + tr.cells[0].textContent + " is " + h + " px high, two lines are " + most);
  }
  rows.slice(0, 10).forEach((tr, i) => {
    const r = tr.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + 20, (r.top + r.bottom) / 2);
    if (!inside(r, view) || !inside(r, bomArea) || hit === null || hit.closest("tr") !== tr) {
      out.problems.push("BOM row " + (i + 1) + " (" + tr.cells[0].textContent + ") is not in view: " +
                        JSON.stringify([r.top, r.bottom]) + " in " + JSON.stringify(bomArea));
    }
  });
  const data = window.asmrepReport.data;
  for (const tr of rows) {
    const def = data.definitions[Number(tr.dataset.definition)];
    for (const td of tr.querySelectorAll("td.name, td.qualifier, td.file")) {
      const whole = td.classList.contains("file") ? def.file : td.textContent;
      if (cut(td) && !(td.title || "").includes(whole)) out.problems.push("BOM cell " + td.textContent + " is cut, its title " + td.title);
    }
  }
}

const treeBox = document.getElementById("tree-scroll") || document.getElementById("tree");
for (const row of treeBox.querySelectorAll(".row")) row.style.contentVisibility = "visible";
const treeArea = clip(treeBox);
out.treeSideways = treeBox.scrollWidth - treeBox.clientWidth;
out.labels = 0;
for (const span of treeBox.querySelectorAll(".row > .instance, .row > .definition")) {
  if (!span.checkVisibility()) continue;
  ++out.labels;
  const r = span.getBoundingClientRect();
  if (r.right > treeArea.right + 0.5 || r.left < treeArea.left - 0.5) {
    out.problems.push("tree label " + span.textContent + " reaches " + r.right + ", its panel ends at " + treeArea.right);
  }
  if (cut(span) && !(span.title || "").includes(span.textContent)) out.problems.push("tree label " + span.textContent + " is cut, its title " + span.title);
}
for (const row of treeBox.querySelectorAll(".row")) row.style.contentVisibility = "";
return out;
"""


def measure(browser, label, what):
    """Checks what MEASURE finds; returns its figures."""
    browser.drawn()
    seen = browser.script(MEASURE)
    where = "%s at %dx%d %s" % (label, seen["width"], seen["height"], what)
    check(seen["sideways"] <= 0, "%s: the page scrolls sideways by %s px" % (where, seen["sideways"]))
    check(seen["treeSideways"] <= 0, "%s: the tree scrolls sideways by %s px" % (where, seen["treeSideways"]))
    for problem in seen["problems"][:5]:
        failures.append("%s: %s" % (where, problem))
    return seen


def check_details_in_full(browser, label):
    """The first name the bill of materials cuts short and the first the tree
    does are whole in the details pane once their row is selected."""
    cut = browser.script("""const cut = (e) => e.scrollWidth > e.clientWidth + 1;
        const td = [...document.querySelectorAll('#bom tbody td.name')].find(cut);
        const span = [...document.querySelectorAll('#tree .row > .instance')].find((e) => e.checkVisibility() && cut(e));
        return [td ? td.parentElement.dataset.definition : null, span ? span.closest('li.node').dataset.path : null]""")
    definition, path = cut
    if definition is not None:
        name = browser.find('#bom tbody tr[data-definition="%s"] td.name' % definition)
        whole = name.get_attribute("title")
        name.click()
        text = browser.until(lambda: browser.script(
            "const b = document.getElementById('details-body');"
            "return b !== null && b.dataset.definition === arguments[0] ? b.innerText : ''", definition), lambda t: t != "")
        check(whole in text, "%s: the details of %r say %r" % (label, whole, text[:200]))
    if path is not None:
        span = node(browser, path).find_element("css selector", ":scope > .row > .instance")
        whole = span.get_attribute("title")
        span.click()
        text = browser.until(lambda: browser.script(
            "const b = document.getElementById('details-body');"
            "return b !== null && b.dataset.path === arguments[0] ? b.innerText : ''", path), lambda t: t != "")
        check(whole in text, "%s: the details of tree row %s say %r" % (label, path, text[:200]))
    return cut


SIZES = [(1280, 800), (1920, 1080)]


def check_layout(browser, asmrep, sources, work):
    """Every shared file and example at both sizes: as it opens, with the tree
    expanded, and with the names cut short shown in full in the details."""
    cut_somewhere = 0
    for n, source in enumerate(sources):
        page = work / ("layout-%d.html" % n)
        done = run(asmrep, "report", str(source), "-o", str(page))
        label = str(source)
        if not check(page.is_file(), "%s: no page (exit %d): %s" % (label, done.returncode, done.stderr.strip())):
            continue
        try:
            load(browser, page, label)
        except Stop:
            continue
        for width, height in SIZES:
            browser.viewport(width, height)
            measure(browser, label, "as opened")
        browser.find("#expand-all").click()
        for width, height in SIZES:
            browser.viewport(width, height)
            measure(browser, label, "expanded")
        browser.viewport(*SIZES[0])
        browser.find("#collapse-all").click()
        cut_somewhere += check_details_in_full(browser, label) != [None, None]
    browser.viewport(*SIZES[0])
    # Real names are longer than the panels: the checks above did meet some.
    check(cut_somewhere > 0, "layout: no page had a name cut short, so none was looked for in the details")


def check_real_assembly(browser, asmrep, source, work):
    """The printer gantry's page: selecting a part highlights its instances
    and lists where it is used; selecting a tree row shows its placement as
    info gives it; a column dragged wider stays so without widening the
    page; a narrow window stacks the panels."""
    page = work / "gantry.html"
    report(asmrep, source, page)
    data = load(browser, page, "gantry")
    label = source.name
    browser.viewport(*SIZES[0])

    # A part used in several places: its row selected.
    part = max((d for d, x in enumerate(data["definitions"]) if x["kind"] == "part"),
               key=lambda d: data["definitions"][d]["quantity"])
    definition = data["definitions"][part]
    browser.find('#bom tbody tr[data-definition="%d"] td.qualifier' % part).click()
    matches = browser.until(lambda: visible(browser, "li.node.match"),
                            lambda m: len(m) == min(definition["quantity"], 200) and all_shown(m))
    shown = [m for m in matches if m["shown"]]
    check(len(shown) == min(definition["quantity"], 200),
          "%s: selecting %s highlights %d of its %d instances" %
          (label, definition["name"], len(shown), definition["quantity"]))
    kinds = browser.script("return [...document.querySelectorAll('li.node.match')].map((e) => e.dataset.definition)")
    check(set(kinds) == {str(part)}, "%s: the highlighted rows are of definitions %s" % (label, set(kinds)))
    paths = browser.find_all("#details-body button.path")
    summary = browser.find('#bom tbody tr[data-definition="%d"] td.where-used summary' % part).text
    check(len(paths) == int(summary.split()[0]) and len(paths) >= 2,
          "%s: the details list %d where-used paths, the table says %r" % (label, len(paths), summary))
    check(browser.find_all("#bom tbody tr.selected") ==
          browser.find_all('#bom tbody tr[data-definition="%d"]' % part), "%s: the part's row is not marked" % label)

    # A tree row: its placement is the transform info gives its instance.
    tree = info_tree(asmrep, source)
    moved = None
    stack = [([i], n) for i, n in enumerate(tree)]
    while stack and moved is None:
        path, item = stack.pop(0)
        if item["transform"][3] != 0 and item["transform"][0] != 1:
            moved = (path, item)
        stack.extend((path + [i], c) for i, c in enumerate(item.get("children", [])))
    if check(moved is not None, "%s: no component is both moved and turned" % label):
        path, item = moved
        text = "/".join(map(str, path))
        browser.script("window.asmrepReport.search(arguments[0])", item["instance"])
        row = browser.until(lambda: browser.find_all('li.node[data-path="%s"] > .row .instance' % text), bool)
        if check(row, "%s: the search does not show tree row %s" % (label, text)):
            row[0].click()
            cells = browser.until(lambda: browser.script(
                "const b = document.getElementById('details-body');"
                "return b !== null && b.dataset.path === arguments[0] ? [...b.querySelectorAll('table.matrix td')]"
                ".map((e) => Number(e.textContent)) : []", text), lambda c: len(c) == 12)
            check(len(cells) == 12 and all(abs(a - b) <= 1e-6 * max(1, abs(b)) for a, b in zip(cells, item["transform"])),
                  "%s: row %s shows the placement %s, info has %s" % (label, text, cells, item["transform"][:12]))
            details = browser.script("const b = document.getElementById('details-body'); return b ? b.innerText : ''")
            for expected in (item["instance"], item["definition"], item["qualifier"], source.name, "turned"):
                check(expected in details, "%s: the details of row %s lack %r: %r" % (label, text, expected, details))

    # A column dragged 150 px wider; the page keeps its width, the sort its order.
    from selenium.webdriver.common.action_chains import ActionChains
    name = browser.find('#bom th[data-sort="name"]')
    before = name.rect["width"]
    handle = name.find_elements("css selector", ".resize")
    if not check(handle, "%s: the part column has no edge to drag" % label):
        return
    handle = handle[0]
    ActionChains(browser.driver).click_and_hold(handle).move_by_offset(150, 0).release().perform()
    after = browser.until(lambda: browser.find('#bom th[data-sort="name"]').rect["width"], lambda w: w > before + 100)
    check(abs(after - before - 150) <= 3, "%s: dragging the part column's edge 150 px makes it %s px from %s" %
          (label, after, before))
    check(name.get_attribute("aria-sort") == "none", "%s: dragging a column's edge sorted by it" % label)
    check(browser.script("const e = document.scrollingElement; return e.scrollWidth - e.clientWidth") <= 0,
          "%s: a wider column widens the page" % label)

    # A narrow window: the panels one below the other, nothing sideways.
    browser.viewport(760, 900)
    browser.drawn()
    boxes = browser.script("""return ['tree-section', 'details', 'bom-section'].map((id) => {
        const r = (document.getElementById(id) || document.body).getBoundingClientRect(); return [r.left, r.top, r.bottom]; })
        .concat([[document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth]])""")
    (tree_box, details_box, bom_box, (sideways,)) = boxes
    check(tree_box[2] <= details_box[1] and details_box[2] <= bom_box[1] and tree_box[0] == bom_box[0],
          "%s: at 760 px the panels do not stack: %s" % (label, boxes))
    check(sideways <= 0, "%s: at 760 px the page scrolls sideways by %s px" % (label, sideways))
    browser.viewport(*SIZES[0])


# Loads of anything from the network: a URL in src, href, action, url() or
# @import, with or without its scheme.
URL_LOAD = re.compile(r"""(?:\b(?:src|href|action|srcset)\s*=\s*["']?\s*|url\(\s*["']?\s*|@import\s+["']?)"""
                      r"""(?:https?:)?//""", re.IGNORECASE)


def check_sources(work):
    for page in sorted(work.glob("*.html")):
        text = page.read_text(encoding="utf-8")
        check("Content-Security-Policy" in text and "default-src 'none'" in text,
              "%s: no Content-Security-Policy that forbids loads" % page.name)
        found = URL_LOAD.findall(text)
        check(found == [], "%s: loads from the network: %s" % (page.name, found))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    asmrep = sys.argv[1]
    examples = pathlib.Path(sys.argv[2])
    data_dir = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else None
    try:
        browser = Browser()
    except BrowserMissing as error:
        print("skipped: %s" % error)
        return SKIP
    with browser, tempfile.TemporaryDirectory(prefix="asmrep-report-") as folder:
        work = pathlib.Path(folder)
        checks = [lambda: check_example(browser, asmrep, examples, work),
                  lambda: check_mesh_column(browser, asmrep, examples, work),
                  lambda: check_markup(browser, asmrep, work),
                  lambda: check_huge_tree(browser, asmrep, work),
                  lambda: check_deep_tree(browser, asmrep, work),
                  lambda: check_unreadable(browser, asmrep, work)]
        sources = step_files(examples)
        if data_dir is not None and (data_dir / "occt-dataset").is_dir():
            gantry = data_dir / "large" / "Sheetmetal_9mm_AWD_X-axis_Stealthchanger_compl.step"
            checks += [lambda: check_shared(browser, asmrep, data_dir, work),
                       lambda: check_missing(browser, asmrep, data_dir, work),
                       lambda: check_real_assembly(browser, asmrep, gantry, work)]
            sources = step_files(data_dir) + sources
        else:
            print("the shared files are not at %s: their pages are not checked" % data_dir)
        # Names as real CAD exporters write them, too long for their columns
        # at either size, so that the cut names are looked for in the
        # details with or without the shared files.
        long_names = work / "long-names.stp"
        long_names.write_text(step_file(["_Sheet_metal_9mm_AWD_%s_XY_joint_hardware_and_motion_bracket_assembly_%d" %
                                         (side, n) for side in ("left", "right") for n in range(3)]),
                              encoding="ascii")
        sources = sources + [long_names]
        checks.append(lambda: check_layout(browser, asmrep, sources, work))
        for one in checks:
            started = time.monotonic()
            try:
                one()
            except Stop:
                pass
            if os.environ.get("ASMREP_BROWSER_TIMES"):
                print("%.2f s" % (time.monotonic() - started))
        check_sources(work)
    for failure in failures:
        print("FAIL: %s" % failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
