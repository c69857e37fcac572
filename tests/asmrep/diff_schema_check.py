#!/usr/bin/env python3
"""Validates asmrep diff --json against docs/asmrep-diff.schema.json, with
python3-jsonschema: revisions of our examples with an entry in every group
(a part added, removed, renamed (its name, id and description), moved and turned, a quantity changed, a
reference to another folder, a file in another unit), --only bom, and every
STEP file of the data folder against itself, which must be equal. The exit
status must be 0 equal, 1 different, 2 with missing files.

    diff_schema_check.py ASMREP SCHEMA EXAMPLES_DIR [DATA_DIR]

Exit status 0 when every output is valid, 1 otherwise, 77 (ctest's
"skipped") when python3-jsonschema is not installed.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from step_files import step_files

try:
    import jsonschema
except ImportError:
    print("diff_schema_check.py: python3-jsonschema is not installed: skipped")
    sys.exit(77)

GROUPS = ["added", "removed", "renamed", "quantity_changed", "contents_changed", "moved", "file_changed"]


def edited(text, edits):
    for old, new in edits:
        if text.count(old) != 1:
            raise ValueError("the edit %r does not find exactly one place" % old)
        text = text.replace(old, new)
    return text


def without(text, first, last):
    """`text` without the entities #first to #last."""
    kept = []
    for line in text.splitlines(True):
        number = line[1:line.find("=")] if line.startswith("#") else ""
        if number.isdigit() and first <= int(number) <= last:
            continue
        kept.append(line)
    return "".join(kept)


def revisions(examples, temp):
    """(A, B, extra arguments, groups that must have entries)."""
    car = os.path.join(examples, "car", "car.stp")
    with open(car, encoding="latin-1") as f:
        text = f.read()
    jack = ("#1900=PRODUCT('jack','Jack','',(#8));\n#1901=PRODUCT_DEFINITION_FORMATION('','',#1900);\n"
            "#1902=PRODUCT_DEFINITION('design','',#1901,#9);\n#1903=PRODUCT_DEFINITION_SHAPE('','',#1902);\n"
            "#1904=SHAPE_REPRESENTATION('',(#18),#1);\n#1905=SHAPE_DEFINITION_REPRESENTATION(#1903,#1904);\n"
            "#1906=NEXT_ASSEMBLY_USAGE_OCCURRENCE('NAUO90','jack','',#13,#1902,$);\nENDSEC;\nEND-ISO-10303-21;")
    revised = edited(text, [("#144=CARTESIAN_POINT('',(600.,0.,330.));", "#144=CARTESIAN_POINT('',(600.,0.,345.));"),
                            ("#209=DIRECTION('',(1.,0.,0.));", "#209=DIRECTION('',(0.,1.,0.));"),
                            ("PRODUCT('rim','Rim'", "PRODUCT('rim','Rim 17\"'"),
                            ("PRODUCT('car','Car'", "PRODUCT('car','Car 2027'"),
                            ("PRODUCT('tire','Tire',''", "PRODUCT('tire-205','Tire','205/55 R16'"),
                            ("'NAUO2','wheel 1'", "'NAUO2','front left wheel'"),
                            ("ENDSEC;\nEND-ISO-10303-21;", jack)])
    revised = without(without(revised, 241, 249), 250, 258)
    revised = without(revised, 103, 117)
    b = os.path.join(temp, "car-b.stp")
    with open(b, "w", encoding="latin-1") as f:
        f.write(revised)
    plant_a = os.path.join(temp, "plant-a")
    plant_b = os.path.join(temp, "plant-b")
    shutil.copytree(os.path.join(examples, "plant"), plant_a)
    shutil.copytree(os.path.join(examples, "plant"), plant_b)
    os.rename(os.path.join(plant_b, "parts", "pump.stp"), os.path.join(plant_b, "lib", "pump.stp"))
    top = os.path.join(plant_b, "plant.stp")
    with open(top, encoding="latin-1") as f:
        moved = edited(f.read(), [("'parts/pump.stp'", "'lib/pump.stp'")])
    with open(top, "w", encoding="latin-1") as f:
        f.write(moved)
    return [
        (car, b, [], ["added", "removed", "renamed", "quantity_changed", "contents_changed", "moved"]),
        (car, b, ["--only", "bom"], ["added", "removed", "renamed", "quantity_changed"]),
        (os.path.join(plant_a, "plant.stp"), top, [], ["file_changed"]),
    ]


def main():
    if len(sys.argv) < 4:
        print("usage: diff_schema_check.py ASMREP SCHEMA EXAMPLES_DIR [DATA_DIR]", file=sys.stderr)
        return 2
    asmrep, schema_path, examples = sys.argv[1:4]
    data = sys.argv[4] if len(sys.argv) > 4 else None
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failed = 0
    with tempfile.TemporaryDirectory() as temp:
        cases = revisions(examples, temp)
        for path in step_files(examples) + (step_files(data) if data and os.path.isdir(data) else []):
            cases.append((path, path, [], []))
        for a, b, extra, groups in cases:
            label = "%s %s %s" % (a, b, " ".join(extra))
            run = subprocess.run([asmrep, "diff", a, b, "--json"] + extra, capture_output=True, timeout=600)
            try:
                value = json.loads(run.stdout.decode("utf-8"))
            except (UnicodeDecodeError, ValueError) as error:
                print("FAIL %s: exit %d, not JSON: %s" % (label, run.returncode, error))
                failed += 1
                continue
            errors = sorted(validator.iter_errors(value), key=lambda e: list(e.path))
            expected = 2 if value.get("missing") else (1 if groups else 0)
            empty = [g for g in groups if not value.get(g)]
            extra_groups = [g for g in GROUPS if g not in groups and value.get(g)]
            if run.returncode != expected or empty or extra_groups or value.get("equal") != (not groups):
                print("FAIL %s: exit %d (expected %d), empty %s, unexpected %s" %
                      (label, run.returncode, expected, empty, extra_groups))
                failed += 1
            elif errors:
                failed += 1
                print("FAIL %s" % label)
                for error in errors[:5]:
                    print("     at /%s: %s" % ("/".join(str(p) for p in error.path), error.message))
            else:
                print("ok   %s" % label)
        print("diff --json: %d comparisons, %d failed" % (len(cases), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
