#!/usr/bin/env python3
"""Checks of asmrep split on the shared STEP files that the outside reader's
check (tests/occt_check, Open CASCADE) does not make.

Splits every file and compares the solids (MANIFOLD_SOLID_BREP,
BREP_WITH_VOIDS, FACETED_BREP, SHELL_BASED_SURFACE_MODEL) of the part files
with those of the source, read here with a reader of its own that shares no
code with the tool: each solid is identified by a hash of its whole
geometry graph (entity types, numbers compared as values, strings and the
hashes of everything it references), so renumbering does not matter but
any change to the geometry does. Strings holding characters outside ASCII
count as equal whatever their encoding: a split rewrites raw 8-bit names as
\X2\ escapes. The outside reader compares volumes and
boxes within 1e-6 and counts solids only.

Checks, per source file:
- every part file is a complete exchange file: header, data section,
  every reference defined (the outside reader passes over a dangling one);
- every solid of a part file is a solid of the source, unchanged to the
  last digit;
- together the part files hold every surface model of the source (the
  outside reader makes shells of them, not solids; lost solids are its
  part);
- the assembly file has the source's roots: as many product definitions
  that are no component of another (the outside reader counts only the
  top-level shapes that hold geometry).

    solids_check.py ASMREP [DATA_DIR]

Exit status 0 when all files pass, 1 otherwise, 77 (ctest's "skipped")
when there is no data folder.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

NON_ASCII = re.compile(r"[\x80-\xff]|\\X[24]\\|\\X\\[89A-Fa-f]|\\S\\")
SOLIDS = {"MANIFOLD_SOLID_BREP", "BREP_WITH_VOIDS", "FACETED_BREP", "SHELL_BASED_SURFACE_MODEL"}
TOKEN = re.compile(r"'(?:[^']|'')*'|/\*.*?\*/|#\d+|[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[Ee][-+]?\d+)?|[A-Za-z_][A-Za-z_0-9]*|\.[A-Za-z_0-9]+\.|[()=,;$*]|\S", re.S)


def entities(path):
    """{id: tokens of the right-hand side} of the DATA section; raises on a
    file that is not complete."""
    text = open(path, "rb").read().decode("latin-1")
    if not text.lstrip().startswith("ISO-10303-21;") or "END-ISO-10303-21;" not in text[-200:]:
        raise ValueError("not a complete exchange file")
    start = text.find("DATA;")
    end = text.rfind("ENDSEC;")
    if text.find("HEADER;") < 0 or start < 0 or end < start:
        raise ValueError("no header or data section")
    result = {}
    current = None
    tokens = []
    for token in TOKEN.findall(text[start + 5:end]):
        if token.startswith("/*"):
            continue
        if current is None:
            if token.startswith("#"):
                current = int(token[1:])
                tokens = []
            continue
        if token == ";":
            if tokens and tokens[0] == "=":
                tokens = tokens[1:]
            result[current] = tokens
            current = None
            continue
        tokens.append(token)
    for tokens in result.values():
        for token in tokens:
            if token.startswith("#") and int(token[1:]) not in result:
                raise ValueError("reference %s is not defined" % token)
    return result


def solid_hashes(data, types=SOLIDS):
    """Hashes of the solids of one file whose type is one of `types`, a list
    (a solid may repeat)."""
    memo = {}

    def digest(eid, depth=0):
        if eid in memo:
            return memo[eid]
        if depth > 5000:
            raise ValueError("references nested too deeply")
        memo[eid] = "cycle"
        parts = []
        for token in data[eid]:
            if token.startswith("#"):
                parts.append("#" + digest(int(token[1:]), depth + 1))
            elif token[0].isdigit() or token[0] in "+-." and len(token) > 1 and not token.endswith("."):
                parts.append(repr(float(token)))
            elif re.fullmatch(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[Ee][-+]?\d+)?", token):
                parts.append(repr(float(token)))
            elif token.startswith("'") and NON_ASCII.search(token):
                # The split writes names of raw 8-bit bytes as \X2\
                # escapes; such a name is text, not geometry.
                parts.append("'<non-ASCII text>'")
            else:
                parts.append(token)
        value = hashlib.sha1(" ".join(parts).encode("utf-8")).hexdigest()
        memo[eid] = value
        return value

    found = []
    for eid, tokens in data.items():
        if tokens and tokens[0] in types:
            found.append(digest(eid))
        elif tokens and tokens[0] == "(":
            # A complex instance holding a solid type.
            if any(t in types for t in tokens):
                found.append(digest(eid))
    return found


def root_count(data):
    """Product definitions that no assembly usage names as its component."""
    definitions = set()
    components = set()
    for eid, tokens in data.items():
        if not tokens:
            continue
        if tokens[0] in ("PRODUCT_DEFINITION", "PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS") or (
                tokens[0] == "(" and "PRODUCT_DEFINITION" in tokens):
            definitions.add(eid)
        elif tokens[0] == "NEXT_ASSEMBLY_USAGE_OCCURRENCE":
            refs = [int(t[1:]) for t in tokens if t.startswith("#")]
            if len(refs) >= 2:
                components.add(refs[1])
    return len(definitions - components)


def source_solids(path, seen, types=SOLIDS):
    """Solids of a source file and of the files it references, each file once."""
    path = os.path.realpath(path)
    if path in seen:
        return []
    seen.add(path)
    data = entities(path)
    solids = solid_hashes(data, types)
    folder = os.path.dirname(path)
    for tokens in data.values():
        # Exporters name the file in the document itself or in an external
        # source or identification assigned to it.
        if tokens and tokens[0] in ("DOCUMENT_FILE", "EXTERNAL_SOURCE", "APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT"):
            for token in tokens:
                if token.startswith("'"):
                    name = token[1:-1].replace("''", "'").replace("\\", "/")
                    candidate = os.path.join(folder, name)
                    if name.lower().endswith((".stp", ".step")) and os.path.isfile(candidate):
                        solids += source_solids(candidate, seen, types)
    return solids


def check(asmrep, source, out):
    problems = []
    # The assembly and its parts keep the source's extension.
    stem, extension = os.path.splitext(os.path.basename(source))
    run = subprocess.run([asmrep, "split", source, out], capture_output=True, text=True)
    if run.returncode not in (0, 1):
        return ["split ended with %d: %s" % (run.returncode, run.stderr.strip())]
    expected = set(source_solids(source, set()))
    surfaces = set(source_solids(source, set(), {"SHELL_BASED_SURFACE_MODEL"}))
    written = set()
    for name in sorted(os.listdir(out)):
        if not name.endswith(extension) or name == stem + extension:
            continue
        try:
            solids = solid_hashes(entities(os.path.join(out, name)))
        except (ValueError, KeyError) as error:
            problems.append("%s: %s" % (name, error))
            continue
        foreign = [s for s in solids if s not in expected]
        if foreign:
            problems.append("%s: %d of its %d solids are not in the source" % (name, len(foreign), len(solids)))
        written.update(solids)
    assembly = os.path.join(out, stem + extension)
    if os.path.isfile(assembly):
        try:
            roots = root_count(entities(assembly)), root_count(entities(source))
            if roots[0] != roots[1]:
                problems.append("the assembly file has %d roots, the source %d" % roots)
        except (ValueError, KeyError) as error:
            problems.append("%s: %s" % (stem + extension, error))
    else:
        problems.append("no assembly file %s%s" % (stem, extension))
    lost = surfaces - written
    if lost:
        problems.append("%d of the source's %d distinct surface models are in no part file" % (len(lost), len(surfaces)))
    return problems, len(expected)


def main():
    if len(sys.argv) < 2:
        print("usage: solids_check.py ASMREP [DATA_DIR]", file=sys.stderr)
        return 2
    asmrep = sys.argv[1]
    data_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data", "step")
    if not os.path.isdir(data_dir):
        print("solids_check.py: no data folder at %s: skipped" % data_dir)
        return 77
    sources = sorted(os.path.join(d, f) for d, _, files in os.walk(data_dir) for f in files
                     if f.lower().endswith((".stp", ".step")))
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        for i, source in enumerate(sources):
            result = check(asmrep, source, os.path.join(work, str(i)))
            problems, count = result if isinstance(result, tuple) else (result, 0)
            label = os.path.relpath(source, data_dir)
            if problems:
                failed += 1
                print("FAIL %s" % label)
                for problem in problems:
                    print("     %s" % problem)
            else:
                passed += 1
                print("ok   %s (%d distinct solids)" % (label, count))
    print("solids: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
