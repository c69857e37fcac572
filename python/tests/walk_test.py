"""The expanded tree is walked lazily: a 40-level diamond (2^40 paths to its
one part) is counted from its structure and walked path by path in little
memory."""

import itertools
import resource

import asmrep
from conftest import nested_assembly


def test_forty_level_diamond_is_counted_and_walked_lazily(tmp_path):
    path = tmp_path / "diamond.stp"
    path.write_text(nested_assembly(40, 2))
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assembly = asmrep.open(path)
    totals = assembly.totals
    assert totals["depth"] == 40
    assert totals["definitions"] == 40
    assert totals["unique_parts"] == 1
    assert totals["instances"] == 2 ** 41 - 2
    leaf = assembly.parts[0]
    assert leaf.name == "leaf" and leaf.quantity == 2 ** 40

    # Depth first: the first path goes straight down, the next turns at the
    # last level; 100,000 paths hold no more than one path's objects.
    paths = assembly.walk()
    first = next(paths)
    assert [c.name for c in first] == ["use1-1"]
    deepest = next(p for p in paths if len(p) == 40)
    assert [c.name for c in deepest] == [f"use{i}-1" for i in range(1, 41)]
    assert deepest[-1].definition.name == "leaf"
    turned = next(paths)
    assert [c.name for c in turned][-1] == "use40-2"
    assert sum(1 for _ in itertools.islice(paths, 100_000)) == 100_000
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 200_000  # KiB

    # Nodes the same way: children are made when asked for.
    node = assembly.roots[0]
    for _ in range(39):
        assert len(node.children) == 2
        node = node.children[1]
    assert node.definition.name == "leaf" and node.depth == 39 and node.children == []
    assert [c.name for c in node.path][:2] == ["use1-1", "use2-2"]


def test_assembly_outlives_the_names_it_was_opened_with(tmp_path):
    # The objects handed out keep the structure alive; the file may go.
    path = tmp_path / "chain.stp"
    path.write_text(nested_assembly(3, 1))
    component = asmrep.open(str(path)).roots[0].children[0].component
    path.unlink()
    assert component.definition.name == "level2"
    assert [c.name for c in component.definition.components] == ["use3-1"]
