"""The module's totals, bill of materials and placements against `asmrep
info --json`, on every shared file and our examples."""

import os

import pytest

import asmrep
from conftest import DATA, EXAMPLES, example_files, run_json, step_files

PLANT_SEARCH = [os.path.join(EXAMPLES, "plant", "parts"), os.path.join(EXAMPLES, "plant", "lib")]


def files():
    shared = step_files(DATA)
    return [pytest.param(f, id=os.path.relpath(f, DATA)) for f in shared] + \
        [pytest.param(f, id="examples/" + os.path.basename(f)) for f in example_files()]


def search_for(path):
    return PLANT_SEARCH if path.endswith("plant.stp") else None


def compare_tree(json_nodes, nodes, where=""):
    """The tree of info --json against the module's lazily made nodes: the
    same components in the same order with the same placements."""
    assert len(json_nodes) == len(nodes), where
    for expected, node in zip(json_nodes, nodes):
        component = node.component
        here = f"{where}/{component.name}"
        assert expected["instance"] == component.name, here
        assert expected["id"] == component.id, here
        assert expected["qualifier"] == component.definition.qualifier, here
        assert expected["kind"] == ("sub-assembly" if component.definition.sub_assembly else "part"), here
        if "transform" in expected:
            flat = [x for row in component.placement for x in row]
            assert flat == pytest.approx(expected["transform"], rel=1e-12, abs=1e-12), here
        else:
            assert component.placement is None, here
        if "children" in expected:
            compare_tree(expected["children"], node.children, here)


@pytest.mark.parametrize("path", files())
def test_same_as_info_json(path):
    search = search_for(path)
    args = ["info", path, "--json"] + (["--search-path", ";".join(search)] if search else [])
    expected = run_json(*args)
    assembly = asmrep.open(path, search_path=search, allow_missing=True)
    assert assembly.totals == expected["totals"]
    assert assembly.bom() == expected["bom"]
    assert assembly.unit == expected["unit"]
    assert assembly.encoding == expected.get("encoding")
    assert assembly.missing == expected["missing"]
    compare_tree(expected["tree"], assembly.roots)
    # The library's own rendering is the command's, byte for byte.
    assert assembly.info() == expected


@pytest.mark.parametrize("fmt", ["csv", "tsv", "json", "markdown"])
def test_bom_formats_are_the_commands(fmt):
    path = os.path.join(EXAMPLES, "car", "car.stp")
    import subprocess
    from conftest import ASMREP
    command = subprocess.run([ASMREP, "bom", path, "--format", fmt, "--levels"], stdout=subprocess.PIPE, check=True)
    assert asmrep.open(path).bom(format=fmt, levels=True) == command.stdout.decode()


def test_bom_frame_sums_to_the_instances_of_parts():
    pandas = pytest.importorskip("pandas")
    assembly = asmrep.open(os.path.join(EXAMPLES, "car", "car.stp"))
    frame = assembly.bom_frame()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame["qualifier"]) == [row["qualifier"] for row in assembly.bom()]
    parts_placed = sum(1 for path in assembly.walk() if not path[-1].definition.sub_assembly)
    assert int(frame["quantity"].sum()) == parts_placed
