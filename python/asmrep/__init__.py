"""asmrep: the assembly structure of STEP files, from Python.

The same reader and the same answers as the asmrep tool, in-process::

    import asmrep
    assembly = asmrep.open("car.stp", search_path=["parts", "lib"])
    print(assembly.totals["instances"], assembly.unit)
    for row in assembly.bom():
        print(row["quantity"], row["name"])
    for path in assembly.walk():          # lazily, however large the tree
        print(" / ".join(c.name for c in path))
    changes = asmrep.diff("car.stp", "car-rev2.stp")
    assembly.split("out", jobs=4, progress=lambda done, total: print(done, total))
    assembly.pack("packed", zip="car.zip")   # pack.json's report
    asmrep.merge("out/car.stp", "car-merged.stp")
    assembly.report("car.html")

Failures on the data raise ReadError or MissingReferences (both
AsmrepError); the tree, the definitions and the bill of materials are made
from the structure read once.
"""

from ._assembly import Assembly, Component, Definition, Node, diff, locate, merge, open
from ._errors import AsmrepError, MissingReferences, ReadError, SplitError

__all__ = ["open", "locate", "diff", "merge", "Assembly", "Definition", "Component", "Node", "AsmrepError", "ReadError",
           "MissingReferences", "SplitError"]
