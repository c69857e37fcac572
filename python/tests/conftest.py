"""What the module's tests share: the asmrep program they hold the module
against, the shared STEP files and our examples."""

import json
import os
import subprocess
import sys
from typing import Any, List

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ASMREP = os.environ.get("ASMREP_PATH", "")
DATA = os.environ.get("ZEMB_STEP_DATA_DIR", os.path.join(HERE, "..", "..", "..", "shared", "data", "step"))
EXAMPLES = os.environ.get("ZEMB_EXAMPLES_DIR", os.path.join(HERE, "..", "..", "examples"))


def step_files(folder: str) -> List[str]:
    """Every .stp and .step file below `folder`, sorted."""
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(d, f) for d, _, files in os.walk(folder) for f in files
                  if f.lower().endswith((".stp", ".step")))


def example_files() -> List[str]:
    """Our examples' top-level files (not the parts they reference)."""
    return [os.path.join(EXAMPLES, "car", "car.stp"), os.path.join(EXAMPLES, "car", "car-rev2.stp"),
            os.path.join(EXAMPLES, "plant", "plant.stp")]


def run_json(*args: str, ok=(0, 1)) -> Any:
    """The JSON asmrep writes for `args`; its exit status must be in `ok`."""
    if not ASMREP:
        pytest.skip("ASMREP_PATH names no asmrep program")
    done = subprocess.run([ASMREP, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode in ok, done.stderr.decode(errors="replace")
    return json.loads(done.stdout)


def nested_assembly(levels: int, uses: int) -> str:
    """A STEP file of assemblies level0 (the root) .. level<levels-1>, each
    using the next one `uses` times, the last using the part "leaf" `uses`
    times: with 2 uses, 2^levels paths down to one part."""
    text = ("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('nested assembly'),'2;1');\n"
            "FILE_NAME('nested.stp','2026-01-01T00:00:00',(''),(''),'','','');\n"
            "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));\nENDSEC;\nDATA;\n"
            "#1=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#5)) "
            "GLOBAL_UNIT_ASSIGNED_CONTEXT((#2,#3,#4)) REPRESENTATION_CONTEXT('','3D') );\n"
            "#2=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );\n"
            "#3=( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) );\n"
            "#4=( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() );\n"
            "#5=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#2,'distance_accuracy_value','');\n"
            "#6=APPLICATION_CONTEXT('automotive design');\n"
            "#7=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#6);\n"
            "#8=PRODUCT_CONTEXT('',#6,'mechanical');\n"
            "#9=PRODUCT_DEFINITION_CONTEXT('part definition',#6,'design');\n"
            "#10=CARTESIAN_POINT('',(0.,0.,0.));\n#11=DIRECTION('',(0.,0.,1.));\n"
            "#12=DIRECTION('',(1.,0.,0.));\n#13=AXIS2_PLACEMENT_3D('',#10,#11,#12);\n")
    lines = [text]
    for i in range(levels + 1):
        name = f"level{i}" if i < levels else "leaf"
        b = 100 + 10 * i
        lines.append(f"#{b}=PRODUCT('{name}','{name}','',(#8));\n"
                     f"#{b + 1}=PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(#{b}));\n"
                     f"#{b + 2}=PRODUCT_DEFINITION_FORMATION('','',#{b});\n"
                     f"#{b + 3}=PRODUCT_DEFINITION('design','',#{b + 2},#9);\n"
                     f"#{b + 4}=PRODUCT_DEFINITION_SHAPE('','',#{b + 3});\n"
                     f"#{b + 5}=SHAPE_REPRESENTATION('',(#13),#1);\n"
                     f"#{b + 6}=SHAPE_DEFINITION_REPRESENTATION(#{b + 4},#{b + 5});\n")
    n = 100 + 10 * (levels + 1)
    for i in range(levels):
        for u in range(uses):
            instance = f"use{i + 1}-{u + 1}"
            lines.append(f"#{n}=NEXT_ASSEMBLY_USAGE_OCCURRENCE('{instance}','{instance}','',"
                         f"#{100 + 10 * i + 3},#{100 + 10 * (i + 1) + 3},$);\n"
                         f"#{n + 1}=PRODUCT_DEFINITION_SHAPE('','',#{n});\n")
            n += 2
    lines.append("ENDSEC;\nEND-ISO-10303-21;\n")
    return "".join(lines)
