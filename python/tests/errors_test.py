"""Failures on the data come back as the module's own exceptions, with what
the reader knows of the place: never a crash of the interpreter."""

import os
import shutil

import pytest

import asmrep
from conftest import EXAMPLES

CAR = os.path.join(EXAMPLES, "car", "car.stp")
PLANT = os.path.join(EXAMPLES, "plant", "plant.stp")


def test_truncated_file_names_file_line_and_entity(tmp_path):
    data = open(CAR, "rb").read()
    cut = tmp_path / "cut.stp"
    # Cut inside an entity instance.
    cut.write_bytes(data[:data.index(b"=", len(data) // 2) + 4])
    with pytest.raises(asmrep.ReadError) as raised:
        asmrep.open(cut)
    error = raised.value
    assert error.file == str(cut)
    assert error.line is not None and error.line > 1
    assert error.column is not None
    assert error.entity is not None
    assert "truncated" in error.message
    assert isinstance(error, asmrep.AsmrepError)


@pytest.mark.parametrize("call", [asmrep.open, asmrep.locate])
def test_a_file_that_is_not_there(tmp_path, call):
    with pytest.raises(asmrep.ReadError) as raised:
        call(tmp_path / "none.stp")
    assert str(tmp_path / "none.stp") in str(raised.value)


def test_missing_reference_carries_what_was_looked_for(tmp_path):
    # The plant alone, without the folders of its parts.
    lonely = tmp_path / "plant.stp"
    shutil.copy(PLANT, lonely)
    PLANT_ALONE = str(lonely)
    with pytest.raises(asmrep.MissingReferences) as raised:
        asmrep.open(PLANT_ALONE)
    missing = raised.value.missing
    assert missing, "the plant's parts are in folders of the search path only"
    for item in missing:
        assert item["referenced_by"].endswith("plant.stp")
        assert item["looked_for"], item
    # What was read all the same, the missing files standing in as parts.
    partial = raised.value.assembly
    assert partial.missing == missing
    assert any(d.missing for d in partial.definitions)
    # Asked for, the assembly comes back instead.
    assert asmrep.open(PLANT_ALONE, allow_missing=True).missing == missing
    located = asmrep.locate(PLANT_ALONE)
    assert {r["stored"] for r in located if r["status"] == "missing"} == {m["stored"] for m in missing}


def test_non_utf8_paths_are_refused_as_the_tool_refuses_them(tmp_path):
    # The library takes names in UTF-8, as the tool its arguments: a name in
    # another encoding is refused by name, not read as another file.
    folder = os.fsencode(str(tmp_path)) + b"/\xff\xe9t\xe9"
    os.mkdir(folder)
    path = folder + b"/car.stp"
    shutil.copy(CAR, path)
    for given in (path, os.fsdecode(path)):
        with pytest.raises(asmrep.ReadError, match="not UTF-8") as raised:
            asmrep.open(given)
        assert raised.value.file == os.fsdecode(path)
        assert "\\udcff" in str(raised.value) or "\\xff" in str(raised.value)
    with pytest.raises(asmrep.ReadError, match="search path is not UTF-8"):
        asmrep.open(CAR, search_path=[folder])
    with pytest.raises(asmrep.ReadError, match="not UTF-8"):
        asmrep.locate(path)
    with pytest.raises(asmrep.ReadError, match="output folder is not UTF-8"):
        asmrep.open(CAR).split(folder + b"/out")
    assert not os.path.exists(folder + b"/out")


@pytest.mark.parametrize("options,says", [
    ({"mode": "sideways"}, "unknown mode"),
    ({"encoding": "no-such-code-page"}, "no-such-code-page"),
])
def test_bad_options_are_value_errors(options, says):
    with pytest.raises(ValueError, match=says):
        asmrep.open(CAR, **options)


def test_bad_bom_columns_and_format():
    assembly = asmrep.open(CAR)
    with pytest.raises(ValueError, match="level"):
        assembly.bom(format="csv", columns=["level"])
    with pytest.raises(ValueError, match="format"):
        assembly.bom(format="xlsx")
