#!/usr/bin/env python3
"""asmrep bom of every shared STEP file and of our examples, read back by
Python's csv module (and json), against the bill of materials of
`asmrep info --json`: the same parts with the same quantities, flat and,
multiplied down the levels, by levels; and all of them in one bom, read
back as one table with each file's rows as alone.

Usage: bom_check.py ASMREP STEP_DATA_DIR EXAMPLES_DIR
Exit 0 when all agree, 1 on a difference, 77 (skipped) without data."""

import csv
import io
import json
import subprocess
import sys

from step_files import step_files


def run(asmrep, args):
    done = subprocess.run([asmrep] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    if done.returncode < 0 or done.returncode > 2:
        raise RuntimeError("asmrep %s ended with %d: %s" % (" ".join(args), done.returncode, done.stderr[-2000:]))
    return done


def csv_rows(data, delimiter=","):
    # newline="" as the csv module wants: quoted fields may hold line breaks.
    text = data.decode("utf-8")
    return list(csv.DictReader(io.StringIO(text, newline=""), delimiter=delimiter, strict=True,
                               quoting=csv.QUOTE_NONE if delimiter == "\t" else csv.QUOTE_MINIMAL))


def cell_text(field, escapes=None):
    """A bom CSV cell's text read back: \\\\ is a backslash, \\xHH and
    \\uHHHH the characters bom escaped; a TSV cell also has \\t, \\n, \\r.
    The escapes are unambiguous, so the name comes back whole."""
    escapes = escapes or {"\\": "\\"}
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and field[i + 1:i + 2] in escapes:
            out.append(escapes[field[i + 1]])
            i += 2
        elif field.startswith("\\x", i) and len(field) >= i + 4:
            out.append(chr(int(field[i + 2:i + 4], 16)))
            i += 4
        elif field.startswith("\\u", i) and len(field) >= i + 6:
            out.append(chr(int(field[i + 2:i + 6], 16)))
            i += 6
        elif field[i] == "\\":
            raise ValueError("a lone backslash in %r" % field)
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


def tsv_text(field):
    """A TSV field read back."""
    return cell_text(field, {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"})


def totals_by_levels(rows):
    """The quantity of each part in the whole assembly from a table by
    levels: a row's parent is the nearest row above it one level up; a
    sub-assembly's contents are listed at its first place only."""
    children = {}  # qualifier of a sub-assembly -> [(qualifier, quantity)]
    uses_at_root = []
    parents = []  # (level, qualifier) of the rows above
    for row in rows:
        level = int(row["level"])
        while parents and parents[-1][0] >= level:
            parents.pop()
        if level != len(parents) + 1:
            raise ValueError("row %r: level %d under level %d" % (row, level, len(parents)))
        use = (row["qualifier"], int(row["quantity"]))
        if parents:
            children.setdefault(parents[-1][1], []).append(use)
        else:
            uses_at_root.append(use)
        parents.append((level, row["qualifier"]))
    # Each parent's rows appear once: a sub-assembly met again is a row
    # with no rows under it, which must not replace the first listing.
    totals = {}

    def add(qualifier, quantity, stack):
        if qualifier in stack:
            raise ValueError("cycle at %s" % qualifier)
        if qualifier in children:
            for child, count in children[qualifier]:
                add(child, quantity * count, stack + [qualifier])
        else:
            totals[qualifier] = totals.get(qualifier, 0) + quantity

    for qualifier, quantity in uses_at_root:
        add(qualifier, quantity, [])
    return totals


def check(asmrep, path):
    problems = []
    info_run = run(asmrep, ["info", path, "--json", "--no-tree"])
    info = json.loads(info_run.stdout)
    expected = {}
    names = {}
    for line in info["bom"]:
        expected[line["qualifier"]] = expected.get(line["qualifier"], 0) + line["quantity"]
        names[line["qualifier"]] = line["name"]

    flat_run = run(asmrep, ["bom", path])
    if flat_run.returncode != info_run.returncode:
        problems.append("bom exits %d, info %d" % (flat_run.returncode, info_run.returncode))
    flat = [{key: cell_text(value) for key, value in row.items()} for row in csv_rows(flat_run.stdout)]
    if flat and list(flat[0].keys()) != ["qualifier", "name", "quantity", "unit", "file"]:
        problems.append("columns %r" % list(flat[0].keys()))
    got = {}
    for row in flat:
        if row["qualifier"] in got:
            problems.append("part %s has two rows" % row["qualifier"])
        got[row["qualifier"]] = int(row["quantity"])
        if row["name"] != names.get(row["qualifier"], row["name"]):
            problems.append("%s named %r, info says %r" % (row["qualifier"], row["name"], names[row["qualifier"]]))
        if row["unit"] != "EA":
            problems.append("unit %r" % row["unit"])
    if got != expected:
        problems.append("flat csv %r != info %r" % (got, expected))
    if [row["qualifier"] for row in flat] != [line["qualifier"] for line in info["bom"]]:
        problems.append("flat rows are not in the order of info's bill of materials")

    levels = [{key: cell_text(value) for key, value in row.items()}
              for row in csv_rows(run(asmrep, ["bom", path, "--levels"]).stdout)]
    try:
        by_levels = totals_by_levels(levels)
        if by_levels != expected:
            problems.append("levels csv multiplied down %r != info %r" % (by_levels, expected))
    except ValueError as error:
        problems.append("levels csv: %s" % error)

    tsv = csv_rows(run(asmrep, ["bom", path, "--format", "tsv", "--columns", "qualifier,quantity"]).stdout, "\t")
    tsv_got = {tsv_text(row["qualifier"]): int(row["quantity"]) for row in tsv}
    if tsv_got != expected:
        problems.append("tsv %r != info %r" % (tsv_got, expected))

    as_json = json.loads(run(asmrep, ["bom", path, "--json"]).stdout)
    json_got = {row["qualifier"]: row["quantity"] for row in as_json["rows"]}
    if json_got != expected:
        problems.append("json %r != info %r" % (json_got, expected))
    return problems


def check_all(asmrep, files):
    """One bom over every file, read back as one CSV table: a first column
    `assembly`, and under it each file's rows as bom gives them alone; the
    exit status the worst of the files'."""
    problems = []
    alone = {path: run(asmrep, ["bom", path]) for path in files}
    together = run(asmrep, ["bom", "--levels"] + files)
    levels = {path: csv_rows(run(asmrep, ["bom", "--levels", path]).stdout) for path in files}
    rows = csv_rows(together.stdout)
    if rows and list(rows[0].keys()) != ["assembly", "level", "item", "parent", "qualifier", "name", "quantity", "unit", "file"]:
        problems.append("columns over several files %r" % list(rows[0].keys()))
    for path in files:
        got = [{k: v for k, v in row.items() if k != "assembly"} for row in rows if row["assembly"] == path]
        if got != levels[path]:
            problems.append("%s: %d rows over several files, %d alone" % (path, len(got), len(levels[path])))
    if len(rows) != sum(len(v) for v in levels.values()):
        problems.append("%d rows over several files, %d alone" % (len(rows), sum(len(v) for v in levels.values())))
    worst = max(done.returncode for done in alone.values())
    if together.returncode != worst:
        problems.append("over several files exit %d, the worst alone %d" % (together.returncode, worst))
    return problems


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    asmrep, data, examples = sys.argv[1:]
    files = step_files(data) + step_files(examples)
    if not any(f.startswith(data) for f in files):
        print("no STEP data folder at %s" % data)
        return 77
    failed = 0
    for path in sorted(files):
        try:
            problems = check(asmrep, path)
        except Exception as error:  # a crash or unreadable output is a failure of this file
            problems = ["%s: %s" % (type(error).__name__, error)]
        for problem in problems:
            print("%s: %s" % (path, problem))
        failed += bool(problems)
    for problem in check_all(asmrep, sorted(files)):
        print("all files in one bom: %s" % problem)
        failed += 1
    print("%d files, %d with differences" % (len(files), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
