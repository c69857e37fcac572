#!/usr/bin/env python3
"""Validates asmrep info --json against docs/asmrep-info.schema.json, with
python3-jsonschema, on our examples and on every STEP file of the data
folder when it is there (files with several roots, missing references and
raw 8-bit names among them), and checks that the exit status is 1 exactly
when referenced files are missing; then every line of one run over all of
them (JSON Lines), with a missing and a broken file among them, and once
more with --identical.

    info_schema_check.py ASMREP SCHEMA EXAMPLES_DIR [DATA_DIR]

Exit status 0 when every output is valid, 1 otherwise, 77 (ctest's
"skipped") when python3-jsonschema is not installed.
"""
import json
import os
import subprocess
import sys
import tempfile

from step_files import step_files

try:
    import jsonschema
except ImportError:
    print("info_schema_check.py: python3-jsonschema is not installed: skipped")
    sys.exit(77)


def main():
    if len(sys.argv) < 4:
        print("usage: info_schema_check.py ASMREP SCHEMA EXAMPLES_DIR [DATA_DIR]", file=sys.stderr)
        return 2
    asmrep, schema_path, examples = sys.argv[1:4]
    data = sys.argv[4] if len(sys.argv) > 4 else None
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    files = step_files(examples)
    if data and os.path.isdir(data):
        files += step_files(data)
    failed = 0
    for path in files:
        run = subprocess.run([asmrep, "info", path, "--json"], capture_output=True)
        if run.returncode not in (0, 1):
            print("FAIL %s: exit %d: %s" % (path, run.returncode, run.stderr.decode(errors="replace").strip()))
            failed += 1
            continue
        try:
            value = json.loads(run.stdout.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            print("FAIL %s: not JSON: %s" % (path, error))
            failed += 1
            continue
        errors = sorted(validator.iter_errors(value), key=lambda e: list(e.path))
        # Exit status 1 exactly when files are missing.
        if (run.returncode == 1) != bool(value.get("missing")):
            print("FAIL %s: exit %d with %d missing files" % (path, run.returncode, len(value.get("missing", []))))
            failed += 1
        elif errors:
            failed += 1
            print("FAIL %s" % path)
            for error in errors[:5]:
                print("     at /%s: %s" % ("/".join(str(p) for p in error.path), error.message))
        else:
            print("ok   %s" % path)
    print("info --json: %d files, %d invalid" % (len(files), failed))
    failed += check_json_lines(asmrep, validator, files)
    return 1 if failed else 0


def check_json_lines(asmrep, validator, files):
    """All the files in one run, as FILE arguments and as a list on standard
    input, with a missing file and one that is no STEP file among them: a
    line per file in order, each valid, an error line for the two, and the
    exit status the worst of the files'. Returns the number of faults."""
    with tempfile.TemporaryDirectory() as temp:
        missing = os.path.join(temp, "no-such.stp")
        broken = os.path.join(temp, "broken.stp")
        with open(broken, "w", encoding="utf-8") as f:
            f.write("not a STEP file\n")
        listed = [missing] + files[:1] + [broken] + files[1:]
        runs = [("FILE arguments", [asmrep, "info", "--json"] + listed, None),
                ("--files-from -", [asmrep, "info", "--json", "--files-from", "-"],
                 "".join(path + "\n" for path in listed).encode("utf-8")),
                ("--identical", [asmrep, "info", "--json", "--identical"] + listed, None)]
        faults = 0
        for name, command, given in runs:
            run = subprocess.run(command, capture_output=True, input=given,
                                 stdin=None if given is not None else subprocess.DEVNULL)
            lines = run.stdout.decode("utf-8").splitlines()
            fault = None
            if run.returncode != 1:
                fault = "exit %d, not 1 (the missing file's)" % run.returncode
            elif len(lines) != len(listed):
                fault = "%d lines for %d files" % (len(lines), len(listed))
            for path, line in zip(listed, lines):
                value = json.loads(line)
                errors = list(validator.iter_errors(value))
                if value.get("file") != path:
                    fault = "line for %s names %s" % (path, value.get("file"))
                elif errors:
                    fault = "%s: %s" % (path, errors[0].message)
                elif ("error" in value) != (path in (missing, broken)):
                    fault = "%s: error line %s" % (path, "error" in value)
                elif "--identical" in command and "error" not in value:
                    fault = identical_fault(path, value)
            stderr = run.stderr.decode(errors="replace")
            if fault is None and (missing not in stderr or broken not in stderr):
                fault = "standard error does not name the two files: " + stderr[:300]
            print("%s info --json JSON Lines, %s: %d files%s" % ("FAIL" if fault else "ok  ", name, len(listed),
                                                                  ": " + fault if fault else ""))
            faults += 1 if fault else 0
        return faults


def identical_fault(path, value):
    """With --identical: each identical_to names an earlier entry, one
    without identical_to itself, and unique_shapes counts those. None when
    so, else what is wrong."""
    firsts = set()
    for entry in value["bom"]:
        named = entry.get("identical_to")
        if named is None:
            firsts.add(entry["qualifier"])
        elif named not in firsts:
            return "%s: %s is identical to %s, no earlier first of a geometry" % (path, entry["qualifier"], named)
    if value["totals"].get("unique_shapes") != len(firsts):
        return "%s: unique_shapes %s, %d firsts" % (path, value["totals"].get("unique_shapes"), len(firsts))
    return None


if __name__ == "__main__":
    sys.exit(main())
