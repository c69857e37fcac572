"""asmrep.diff against `asmrep diff --json` on a table of revisions."""

import os

import pytest

import asmrep
from conftest import DATA, EXAMPLES, run_json

CAR = os.path.join(EXAMPLES, "car", "car.stp")
CAR2 = os.path.join(EXAMPLES, "car", "car-rev2.stp")
PLANT = os.path.join(EXAMPLES, "plant", "plant.stp")
AS1_214 = os.path.join(DATA, "cax-if-occt-import-js", "as1-oc-214.stp")
AS1_203 = os.path.join(DATA, "cax-if-occt-import-js", "as1_pe_203.stp")

REVISIONS = [
    # a, b, tolerance, only
    (CAR, CAR2, None, None),
    (CAR2, CAR, None, None),
    (CAR, CAR2, 50.0, None),
    (CAR, CAR2, None, "bom"),
    (CAR, CAR, None, None),
    (PLANT, CAR, None, None),
    (AS1_214, AS1_203, None, None),
    (AS1_203, AS1_214, 0.5, None),
]


@pytest.mark.parametrize("a,b,tolerance,only", REVISIONS,
                         ids=[f"{os.path.basename(a)}-{os.path.basename(b)}-{t}-{o}" for a, b, t, o in REVISIONS])
def test_same_groups_as_diff_json(a, b, tolerance, only):
    if not (os.path.exists(a) and os.path.exists(b)):
        pytest.skip("shared data not found")
    args = ["diff", a, b, "--json"]
    if tolerance is not None:
        args += ["--tolerance", f"{tolerance}"]
    if only:
        args += ["--only", only]
    expected = run_json(*args, ok=(0, 1, 2))
    got = asmrep.diff(a, b, tolerance=0.001 if tolerance is None else tolerance, only=only)
    assert got == expected


def test_diff_of_opened_assemblies_leaves_them_as_read():
    a = asmrep.open(CAR)
    b = asmrep.open(CAR2)
    before = a.info()
    assert not asmrep.diff(a, b)["equal"]
    assert asmrep.diff(a, a)["equal"]
    assert a.info() == before
