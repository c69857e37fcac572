"""pack, merge and report from Python: the commands' own work, so the files
they write are the command's, and their refusals are the module's
exceptions."""

import json
import os
import re
import shutil
import subprocess
import zipfile

import pytest

import asmrep
from conftest import ASMREP, DATA, EXAMPLES

CAR = os.path.join(EXAMPLES, "car", "car.stp")
PLANT = os.path.join(EXAMPLES, "plant", "plant.stp")
PLANT_SEARCH = [os.path.join(EXAMPLES, "plant", "parts"), os.path.join(EXAMPLES, "plant", "lib")]
SHARED = os.path.join(DATA, "cax-if-occt-import-js", "as1-oc-214.stp")

# (source, search path): our referencing example, and a shared file.
SOURCES = [pytest.param(PLANT, PLANT_SEARCH, id="plant"), pytest.param(SHARED, None, id="as1-oc-214")]


def run(*args, ok=(0,)):
    if not ASMREP:
        pytest.skip("ASMREP_PATH names no asmrep program")
    done = subprocess.run([ASMREP, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode in ok, done.stderr.decode(errors="replace")
    return done


def search_args(search):
    return ["--search-path", ";".join(search)] if search else []


def needs(path):
    if not os.path.exists(path):
        pytest.skip(f"{path} not found")


def tree(folder):
    """Every file below `folder` by its relative name, with its bytes."""
    out = {}
    for d, _, files in os.walk(folder):
        for f in files:
            full = os.path.join(d, f)
            out[os.path.relpath(full, folder)] = open(full, "rb").read()
    return out


def plant_alone(tmp_path):
    """The plant without the folders of its parts: its references missing."""
    os.makedirs(tmp_path / "alone")
    shutil.copy(PLANT, tmp_path / "alone" / "plant.stp")
    assembly = asmrep.open(tmp_path / "alone" / "plant.stp", allow_missing=True)
    assert assembly.missing
    return assembly


def without_places(report):
    """A pack report without the outputs it names (which differ by run)."""
    return {k: v for k, v in report.items() if k not in ("outdir", "zip")}


def page_data(page):
    """The data a report page embeds, and the page around it."""
    text = open(page, encoding="utf-8").read()
    found = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', text, re.S)
    assert found, f"{page} embeds no data"
    return json.loads(found.group(1)), text[:found.start(1)] + text[found.end(1):]


@pytest.mark.parametrize("source, search", SOURCES)
def test_pack_is_the_commands_and_the_packed_assembly_opens_with_the_same_totals(tmp_path, source, search):
    needs(source)
    assembly = asmrep.open(source, search_path=search)
    # The archives of the same name, in two folders: the folder at their top is named after them.
    os.makedirs(tmp_path / "pyz")
    os.makedirs(tmp_path / "cmdz")
    report = assembly.pack(tmp_path / "py", zip=tmp_path / "pyz" / "out.zip")
    run("pack", source, str(tmp_path / "cmd"), "--zip", str(tmp_path / "cmdz" / "out.zip"), *search_args(search))

    py, cmd = tree(tmp_path / "py"), tree(tmp_path / "cmd")
    assert sorted(py) == sorted(cmd)
    for name in py:
        if name != report["report"]:
            assert py[name] == cmd[name], name
    assert without_places(report) == without_places(json.loads(cmd[report["report"]]))
    assert report["complete"] and not report["missing"]

    # Opened where it was packed, with no search path: the same structure.
    packed = asmrep.open(tmp_path / "py" / report["assembly"])
    assert packed.totals == assembly.totals
    assert asmrep.diff(assembly, packed, only="bom")["equal"]
    with zipfile.ZipFile(tmp_path / "pyz" / "out.zip") as archive, \
            zipfile.ZipFile(tmp_path / "cmdz" / "out.zip") as theirs:
        assert sorted(archive.namelist()) == sorted(theirs.namelist())
        for name in archive.namelist():
            if not name.endswith("/" + report["report"]):
                assert archive.read(name) == theirs.read(name), name
        top = archive.namelist()[0].split("/")[0]
        archive.extractall(tmp_path / "unzipped")
    assert asmrep.open(tmp_path / "unzipped" / top / report["assembly"]).totals == assembly.totals


def test_pack_with_references_missing(tmp_path):
    assembly = plant_alone(tmp_path)
    with pytest.raises(asmrep.MissingReferences) as raised:
        assembly.pack(tmp_path / "refused")
    assert raised.value.missing == assembly.missing
    assert not os.path.exists(tmp_path / "refused")

    report = assembly.pack(zip=tmp_path / "rest.zip", allow_missing=True)
    assert not report["complete"]
    assert sorted(m["stored"] for m in report["missing"]) == sorted(m["stored"] for m in assembly.missing)
    assert os.path.getsize(tmp_path / "rest.zip") > 0


@pytest.mark.parametrize("source, search", SOURCES)
def test_merge_of_a_split_is_the_commands_byte_for_byte(tmp_path, source, search):
    needs(source)
    run("split", source, str(tmp_path / "split"), *search_args(search))
    split_assembly = tmp_path / "split" / os.path.basename(source)

    result = asmrep.merge(split_assembly, tmp_path / "py.stp")
    run("merge", str(split_assembly), str(tmp_path / "cmd.stp"))
    assert (tmp_path / "py.stp").read_bytes() == (tmp_path / "cmd.stp").read_bytes()
    assert result["references_merged"] > 0
    assert result["output"] == str(tmp_path / "py.stp")
    assert len(result["files"]) == asmrep.open(split_assembly).totals["files"]

    # The merged file is the assembly again, in one file.
    merged = asmrep.open(tmp_path / "py.stp")
    assert merged.totals["files"] == 1
    assert asmrep.diff(asmrep.open(source, search_path=search), merged, only="bom")["equal"]
    # Assembly.merge is the same call.
    asmrep.open(split_assembly).merge(tmp_path / "again.stp")
    assert (tmp_path / "again.stp").read_bytes() == (tmp_path / "cmd.stp").read_bytes()


@pytest.mark.parametrize("source, search", SOURCES)
def test_report_page_holds_the_commands_data(tmp_path, source, search):
    needs(source)
    assert asmrep.open(source, search_path=search).report(tmp_path / "py.html", dot=tmp_path / "py.dot") is None
    run("report", source, "-o", str(tmp_path / "cmd.html"), "--dot", str(tmp_path / "cmd.dot"),
        *search_args(search))
    ours, our_page = page_data(tmp_path / "py.html")
    theirs, their_page = page_data(tmp_path / "cmd.html")
    assert ours.pop("generated") and theirs.pop("generated")
    assert ours == theirs
    assert our_page == their_page
    assert (tmp_path / "py.dot").read_bytes() == (tmp_path / "cmd.dot").read_bytes()


def test_report_3d_view_and_triangles_are_the_commands(tmp_path):
    """The 3D view meshed by the program named, a GLB made before, and a
    mesh run's triangles: each page the command's own for the same
    options."""
    if not ASMREP or not os.access(os.path.join(os.path.dirname(ASMREP), "asmrep-mesh"), os.X_OK):
        pytest.skip("no asmrep-mesh beside ASMREP_PATH (built without Open CASCADE)")
    run("mesh", CAR, str(tmp_path / "car.glb"))
    glb, manifest = str(tmp_path / "car.glb"), str(tmp_path / "car.mesh.json")
    probe = subprocess.run([ASMREP, "report", CAR, "-o", str(tmp_path / "probe.html"), "--glb", glb],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if probe.returncode != 0 and b"which was not built" in probe.stderr:
        pytest.skip("this asmrep was built without the 3D viewer")
    car = asmrep.open(CAR)
    cases = [
        ("view", dict(view=True, worker=ASMREP, linear_deflection="0.05"), ["--3d", "--linear-deflection", "0.05"]),
        ("glb and triangles", dict(glb=glb, mesh=manifest), ["--glb", glb, "--mesh", manifest]),
    ]
    for name, options, args in cases:
        ours_file, theirs_file = tmp_path / ("py-%s.html" % name), tmp_path / ("cmd-%s.html" % name)
        assert car.report(ours_file, **options) is None, name
        run("report", CAR, "-o", str(theirs_file), *args)
        ours, our_page = page_data(ours_file)
        theirs, their_page = page_data(theirs_file)
        assert ours.pop("generated") and theirs.pop("generated")
        assert ours == theirs, name
        assert our_page == their_page, name
        assert 'id="report-glb"' in our_page, name
    assert "triangles" in json.dumps(page_data(tmp_path / "py-glb and triangles.html")[0])


def test_report_with_references_missing_is_written_before_it_raises(tmp_path):
    assembly = plant_alone(tmp_path)
    with pytest.raises(asmrep.MissingReferences):
        assembly.report(tmp_path / "raised.html")
    data, _ = page_data(tmp_path / "raised.html")
    assembly.report(tmp_path / "allowed.html", allow_missing=True)
    run("report", assembly.path, "-o", str(tmp_path / "cmd.html"), ok=(1,))
    theirs, _ = page_data(tmp_path / "cmd.html")
    data.pop("generated")
    theirs.pop("generated")
    assert data == theirs and data["problems"]
    assert page_data(tmp_path / "allowed.html")[0]["problems"] == data["problems"]


def copy_of_plant(tmp_path):
    """The plant and its referenced files, with the parts beside it."""
    folder = tmp_path / "plant"
    shutil.copytree(os.path.join(EXAMPLES, "plant"), folder)
    return folder, [str(folder / "parts"), str(folder / "lib")]


# (what is written over, the call): each output is a file the call reads.
OVER_INPUT = [
    pytest.param(lambda a, f: a.merge(f / "plant.stp"), id="merge-over-the-assembly"),
    pytest.param(lambda a, f: a.merge(f / "parts" / "pump.stp"), id="merge-over-a-referenced-file"),
    pytest.param(lambda a, f: a.report(f / "plant.stp"), id="report-over-the-assembly"),
    pytest.param(lambda a, f: a.report(f / "page.html", dot=f / "lib" / "valve.stp"), id="graph-over-a-reference"),
    pytest.param(lambda a, f: a.pack(zip=f / "plant.stp"), id="zip-over-the-assembly"),
    pytest.param(lambda a, f: a.pack(f), id="pack-into-the-source-folder"),
]


@pytest.mark.parametrize("call", OVER_INPUT)
def test_an_output_that_is_an_input_is_refused_and_the_input_kept(tmp_path, call):
    folder, search = copy_of_plant(tmp_path)
    before = tree(folder)
    assembly = asmrep.open(folder / "plant.stp", search_path=search)
    with pytest.raises(asmrep.ReadError) as raised:
        call(assembly, folder)
    assert str(raised.value)
    assert tree(folder) == before


@pytest.mark.parametrize("call", [
    pytest.param(lambda a, t: a.pack(t / "packed"), id="pack"),
    pytest.param(lambda a, t: a.merge(t / "merged.stp"), id="merge"),
    pytest.param(lambda a, t: a.report(t / "page.html"), id="report"),
])
def test_a_file_gone_since_it_was_opened(tmp_path, call):
    source = tmp_path / "car.stp"
    shutil.copyfile(CAR, source)
    assembly = asmrep.open(source)
    os.remove(source)
    with pytest.raises(asmrep.ReadError) as raised:
        call(assembly, tmp_path)
    assert raised.value.file == str(source)
    assert sorted(os.listdir(tmp_path)) == []


def test_merge_with_references_missing(tmp_path):
    assembly = plant_alone(tmp_path)
    with pytest.raises(asmrep.MissingReferences) as raised:
        assembly.merge(tmp_path / "merged.stp")
    assert raised.value.missing == assembly.missing
    assert not os.path.exists(tmp_path / "merged.stp")


def test_pack_needs_an_output():
    with pytest.raises(ValueError):
        asmrep.open(CAR).pack()
