#!/usr/bin/env python3
"""asmrep info --format dot, read back through Graphviz.

For every STEP file of the data folder and the examples, the graph renders
with dot -Tsvg, and its nodes and edges are the definitions and the
parent-child pairs of `info --json --expand` (a shared sub-assembly once, the
number of instances on each edge), the file itself being node "top", the
parent of the top-level instances. A name with markup, quotes, a backslash
and an entity shows as written. Exit 77 (skipped) without dot.

usage: dot_graph_check.py ASMREP DATA_DIR EXAMPLES_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from collections import Counter

from step_files import step_files

SVG = "{http://www.w3.org/2000/svg}"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=600, **kw)


def render(asmrep, path):
    """The SVG of the graph of `path`: {node id: label lines}, {(tail, head): label}."""
    made = run([asmrep, "info", path, "--format", "dot"])
    if made.returncode not in (0, 1) or not made.stdout.startswith(b"digraph"):
        raise AssertionError(f"info --format dot failed ({made.returncode}): {made.stderr.decode()}")
    svg = run(["dot", "-Tsvg"], input=made.stdout)
    if svg.returncode != 0 or svg.stderr.strip():
        raise AssertionError(f"dot -Tsvg failed ({svg.returncode}): {svg.stderr.decode()}")
    root = ET.fromstring(svg.stdout)
    nodes, edges = {}, {}
    for group in root.iter(SVG + "g"):
        kind = group.get("class")
        title = group.find(SVG + "title")
        texts = ["".join(t.itertext()) for t in group.iter(SVG + "text")]
        if kind == "node":
            assert title.text not in nodes, f"node {title.text} twice"
            nodes[title.text] = texts
        elif kind == "edge":
            tail, head = title.text.split("->")
            assert (tail, head) not in edges, f"edge {title.text} twice"
            edges[(tail, head)] = texts
    return made.returncode, nodes, edges


def expected(asmrep, path):
    """Definitions and parent-child instance counts from info --json --expand.

    A definition is known there by its kind, name and qualifier; where two
    definitions share all three, only the numbers can be compared."""
    out = run([asmrep, "info", path, "--json", "--expand"])
    data = json.loads(out.stdout)
    keys = set()
    pairs = {}
    top = {"children": data["tree"]}
    stack = [(None, top)]
    while stack:
        key, item = stack.pop()
        if key is not None:
            keys.add(key)
        if "children" in item:
            children = [((c["kind"], c["definition"], c["qualifier"]), c) for c in item["children"]]
            counts = Counter(child for child, _ in children)
            # Each use of a sub-assembly has the same children.
            for child, n in counts.items():
                assert pairs.get((key, child), n) == n, f"{key} holds {child} differently at two places"
                pairs[(key, child)] = n
            stack.extend(children)
    return data["totals"]["definitions"], keys, pairs


def texts_of(lines):
    return "".join(lines)


def check(asmrep, path):
    status, nodes, edges = render(asmrep, path)
    definitions, keys, pairs = expected(asmrep, path)
    lost = sum(1 for texts in nodes.values() if "(file missing)" in texts)
    assert (lost > 0) == (status != 0), f"exit status {status}, {lost} definitions drawn as missing"
    assert "top" in nodes and texts_of(nodes["top"]) == path, f"top node {nodes.get('top')}"
    assert len(nodes) - 1 == definitions, f"{len(nodes) - 1} definition nodes, {definitions} definitions"
    if len(keys) == definitions:
        assert len(edges) == len(pairs), f"{len(edges)} edges, {len(pairs)} parent-child pairs"
        got = sorted(int(texts[0]) for texts in edges.values())
        want = sorted(pairs.values())
        assert got == want, f"edge counts {got} != {want}"
    else:
        assert len(edges) >= len(pairs), f"{len(edges)} edges, at least {len(pairs)} parent-child pairs"
    return status


def check_escaping(asmrep, examples):
    car = os.path.join(examples, "car", "car.stp")
    with open(car, encoding="utf-8") as f:
        text = f.read()
    bolt = "PRODUCT('bolt','Bolt M12'"
    assert bolt in text
    # In STEP a quote is doubled and a backslash written \\.
    name = "<script>alert(\"x\")</script> O'Neil \\N &amp; \\"
    written = name.replace("\\", "\\\\").replace("'", "''")
    with tempfile.TemporaryDirectory() as temp:
        path = os.path.join(temp, "car.stp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(bolt, f"PRODUCT('bolt','{written}'"))
        status, nodes, _ = render(asmrep, path)
        assert status == 0
        shown = [texts for texts in nodes.values() if texts and texts[0] == name]
        assert len(shown) == 1, f"{name!r} not shown as written: {list(nodes.values())}"


def main():
    asmrep, data, examples = sys.argv[1:4]
    if shutil.which("dot") is None:
        print("no dot (Debian's graphviz); skipped")
        return 77
    files = step_files(data) + step_files(examples)
    failed = 0
    for path in sorted(files):
        try:
            check(asmrep, path)
            print(f"ok   {path}")
        except Exception as error:  # noqa: BLE001 - report every file
            failed += 1
            print(f"FAIL {path}: {error}")
    try:
        check_escaping(asmrep, examples)
        print("ok   names with markup, quotes, backslashes and entities")
    except AssertionError as error:
        failed += 1
        print(f"FAIL escaping: {error}")
    print(f"{len(files)} files, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
