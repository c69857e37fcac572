#!/usr/bin/env python3
"""Writes an assembly whose files were written under three schemas: top.stp
(CONFIG_CONTROL_DESIGN, the first edition of AP203) places bolt.stp
(AUTOMOTIVE_DESIGN, AP214) and nut.stp (AP242), each a box of its own size.

Run it again after changing it: python3 tests/data/mixed_schemas/generate.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "same_name_parts"))
import generate as same_name  # noqa: E402  (the box and assembly writer)

SCHEMAS = {
    "ap203": ("CONFIG_CONTROL_DESIGN", "config_control_design", 1994),
    "ap214": ("AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }", "automotive_design", 2000),
    "ap242": ("AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF { 1 0 10303 442 1 1 4 }",
              "ap242_managed_model_based_3d_engineering", 2014),
}


class SchemaWriter(same_name.StepWriter):
    """The same entities, under the header and application protocol of
    `schema`."""

    def __init__(self, name, schema):
        super().__init__(name)
        self.schema, protocol, year = SCHEMAS[schema]
        for n, line in enumerate(self.lines):
            if line.startswith("APPLICATION_CONTEXT("):
                self.lines[n] = "APPLICATION_CONTEXT('%s')" % protocol.replace("_", " ")
            elif line.startswith("APPLICATION_PROTOCOL_DEFINITION("):
                self.lines[n] = "APPLICATION_PROTOCOL_DEFINITION('international standard','%s',%d,#%d)" % (
                    protocol, year, n)

    def write(self, path):
        with open(path, "w", newline="\n") as out:
            out.write("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('files of three schemas'),'2;1');\n")
            out.write("FILE_NAME('%s','2027-01-04T00:00:00',(''),(''),'generate.py','asmrep tests','');\n" % self.name)
            out.write("FILE_SCHEMA(('%s'));\nENDSEC;\nDATA;\n" % self.schema)
            for i, line in enumerate(self.lines, 1):
                out.write("#%d=%s;\n" % (i, line))
            out.write("ENDSEC;\nEND-ISO-10303-21;\n")


def main():
    parts = [("bolt", "ap214", (5, 6, 70)), ("nut", "ap242", (12, 12, 8))]
    for name, schema, size in parts:
        part = SchemaWriter(name + ".stp", schema)
        part.product(name, name, size)
        part.write(os.path.join(HERE, name + ".stp"))
    top = SchemaWriter("top.stp", "ap203")
    root = top.product("top", "top")
    for number, (name, _, _) in enumerate(parts, 1):
        stand_in = top.product(name, name)
        top.external(stand_in, name + ".stp", name)
        top.use(root, stand_in, number, "%s:1" % name, (100.0 * number, 0, 0))
    top.write(os.path.join(HERE, "top.stp"))


if __name__ == "__main__":
    main()
