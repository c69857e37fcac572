#!/usr/bin/env python3
"""asmrep bom --levels of every shared STEP file read back by Python's csv
module: its parent and item columns rebuild the tree of `asmrep info
--json --expand` (each parent's children, by qualifier and count, and the
position numbers 1.2.3 follow the rows). Then bom --levels --excel of the
same file and of a made assembly whose names look like formulas: the
byte-order mark comes first, every text cell that a spreadsheet would run
as a formula is a quoted text starting with a single quote (OWASP's rule
for CSV injection) and, that quote taken off, each cell is the one
without --excel.

Usage: bom_tree_check.py ASMREP STEP_DATA_DIR
Exit 0 when all agree, 1 on a difference, 77 (skipped) without data."""

import collections
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

from bom_check import cell_text
from step_files import step_files

FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def run(asmrep, args):
    done = subprocess.run([asmrep] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    if done.returncode < 0 or done.returncode > 1:
        raise RuntimeError("asmrep %s ended with %d: %s" % (" ".join(args), done.returncode, done.stderr[-2000:]))
    return done.stdout


def rows_of(data):
    rows = csv.DictReader(io.StringIO(data.decode("utf-8"), newline=""), strict=True)
    return [{key: cell_text(value) for key, value in row.items()} for row in rows]


def tree_uses(info):
    """qualifier -> Counter of its children's qualifiers, from the tree; the
    key None for the top."""
    uses = {}
    stack = [(None, info["tree"])]
    while stack:
        parent, nodes = stack.pop()
        counts = collections.Counter(node["qualifier"] for node in nodes)
        if parent in uses and uses[parent] != counts:
            raise ValueError("the tree gives %r two sets of children" % parent)
        uses[parent] = counts
        for node in nodes:
            if "contents_shown_earlier" in node:
                raise ValueError("--expand still left out the contents of %r" % node["qualifier"])
            if node["kind"] == "sub-assembly":
                stack.append((node["qualifier"], node.get("children", [])))
    return uses


def bom_uses(rows, top):
    """The same from the rows by their parent column, checking the level and
    item columns on the way."""
    uses = {}
    items = {}  # qualifier of a listed parent -> its item
    counters = collections.defaultdict(int)
    for row in rows:
        parent = None if row["parent"] == top and row["level"] == "1" else row["parent"]
        prefix = "" if parent is None else items[parent] + "."
        counters[parent] += 1
        expected = prefix + str(counters[parent])
        if row["item"] != expected:
            raise ValueError("row %r: item should be %s" % (row, expected))
        if int(row["level"]) != expected.count(".") + 1:
            raise ValueError("row %r: level does not match its item" % row)
        counts = uses.setdefault(parent, collections.Counter())
        if row["qualifier"] in counts:
            raise ValueError("row %r: its parent lists it twice" % row)
        counts[row["qualifier"]] = int(row["quantity"])
        items.setdefault(row["qualifier"], row["item"])
    return uses


def check_tree(asmrep, path):
    info = json.loads(run(asmrep, ["info", "--json", "--expand", path]))
    rows = rows_of(run(asmrep, ["bom", "--levels", path]))
    roots = [d for d in info["definitions"] if d["kind"] == "root"]
    top = roots[0]["qualifier"] if roots else ""
    expected = tree_uses(info)
    got = bom_uses(rows, top)
    # A part's empty set of children is no row.
    expected = {k: v for k, v in expected.items() if v}
    if expected != got:
        raise ValueError("the tree rebuilt from the rows differs: %r != %r" % (got, expected))
    return rows


def check_excel(asmrep, path, plain_rows):
    data = run(asmrep, ["bom", "--levels", "--excel", path])
    if not data.startswith(b"\xef\xbb\xbf"):
        raise ValueError("--excel wrote no byte-order mark")
    rows = list(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline=""), strict=True))
    plain = [list(plain_rows[0].keys())] + [list(r.values()) for r in plain_rows]
    if len(rows) != len(plain):
        raise ValueError("--excel wrote %d rows, not %d" % (len(rows), len(plain)))
    raw = data[3:].decode("utf-8")
    for cells, plain_cells in zip(rows, plain):
        for cell, plain_cell in zip([cell_text(c) for c in cells], plain_cells):
            if plain_cell.startswith(FORMULA_STARTS):
                if cell != "'" + plain_cell:
                    raise ValueError("formula-like cell %r written as %r" % (plain_cell, cell))
                quoted = '"\'' + plain_cell.replace('"', '""') + '"'
                if quoted not in raw:
                    raise ValueError("formula-like cell %r not quoted" % plain_cell)
            elif cell != plain_cell:
                raise ValueError("cell %r changed to %r" % (plain_cell, cell))
            if cell.startswith(FORMULA_STARTS):
                raise ValueError("cell %r would run as a formula" % cell)


FORMULA_NAMES = ["=HYPERLINK(\"http://x\",\"y\")", "+1+2", "-3", "@SUM(A1)", "\tTabbed", "Plain, with comma"]


def formula_assembly(folder):
    """A root of one part per name of FORMULA_NAMES."""
    lines = ["ISO-10303-21;", "HEADER;", "FILE_DESCRIPTION((''),'2;1');",
             "FILE_NAME('f.stp','',(''),(''),'','','');", "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));", "ENDSEC;", "DATA;",
             "#1=APPLICATION_CONTEXT('');", "#2=PRODUCT_CONTEXT('',#1,'mechanical');",
             "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');",
             "#10=PRODUCT('TOP','TOP','',(#2));", "#11=PRODUCT_DEFINITION_FORMATION('','',#10);",
             "#12=PRODUCT_DEFINITION('design','',#11,#3);"]
    for i, name in enumerate(FORMULA_NAMES):
        base = 100 + 10 * i
        escaped = name.replace("'", "''").replace("\t", "\\X\\09")
        lines += ["#%d=PRODUCT('P%d','%s','',(#2));" % (base, i, escaped),
                  "#%d=PRODUCT_DEFINITION_FORMATION('','',#%d);" % (base + 1, base),
                  "#%d=PRODUCT_DEFINITION('design','',#%d,#3);" % (base + 2, base + 1),
                  "#%d=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u%d','n%d','',#12,#%d,$);" % (base + 3, i, i, base + 2)]
    lines += ["ENDSEC;", "END-ISO-10303-21;"]
    path = os.path.join(folder, "formulas.stp")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    return path


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    asmrep, data = argv[1], argv[2]
    files = step_files(data) if os.path.isdir(data) else []
    if not files:
        print("no shared STEP files under %s: skipped" % data)
        return 77
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        made = formula_assembly(folder)
        for path in files + [made]:
            try:
                rows = check_tree(asmrep, path)
                check_excel(asmrep, path, rows)
                if path == made:
                    names = sorted(r["name"] for r in rows)
                    if names != sorted(FORMULA_NAMES):
                        raise ValueError("names read back as %r" % names)
            except Exception as error:  # a crash or unreadable output is a failure of this file
                failed += 1
                print("FAIL %s: %s" % (path, error))
    print("%d passed, %d failed" % (len(files) + 1 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
