#!/usr/bin/env python3
"""Writes the assembly of two different parts stored in files of the same
name in two folders, as one exporter writes them: a/bolt.stp and b/bolt.stp
hold the same product id and the same entity numbers, but boxes of other
sizes; top.stp places one of each.

Run it again after changing it: python3 tests/data/same_name_parts/generate.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


class StepWriter:
    def __init__(self, name):
        self.name = name
        self.lines = []
        mm = self.add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )")
        rad = self.add("( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )")
        sr = self.add("( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )")
        unc = self.add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#%d,'distance_accuracy_value','')" % mm)
        self.context = self.add("( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#%d)) "
                                "GLOBAL_UNIT_ASSIGNED_CONTEXT((#%d,#%d,#%d)) REPRESENTATION_CONTEXT('','3D') )"
                                % (unc, mm, rad, sr))
        app = self.add("APPLICATION_CONTEXT('automotive design')")
        self.add("APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#%d)" % app)
        self.pc = self.add("PRODUCT_CONTEXT('',#%d,'mechanical')" % app)
        self.pdc = self.add("PRODUCT_DEFINITION_CONTEXT('part definition',#%d,'design')" % app)

    def add(self, text):
        self.lines.append(text)
        return len(self.lines)

    def point(self, p):
        return self.add("CARTESIAN_POINT('',(%s))" % ",".join(real(v) for v in p))

    def direction(self, d):
        return self.add("DIRECTION('',(%s))" % ",".join(real(v) for v in d))

    def axis(self, origin):
        return self.add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)"
                        % (self.point(origin), self.direction((0, 0, 1)), self.direction((1, 0, 0))))

    def box(self, size):
        """A solid box from the origin to `size`, six planar faces whose
        loops run counter-clockwise seen from outside."""
        vertex = {}
        for key in [(i, j, k) for i in (0, 1) for j in (0, 1) for k in (0, 1)]:
            p = self.point(tuple(key[n] * size[n] for n in range(3)))
            vertex[key] = (p, self.add("VERTEX_POINT('',#%d)" % p))
        unit = [self.direction(tuple(1 if n == axis else 0 for n in range(3))) for axis in range(3)]
        edges = {}
        for key in vertex:
            for axis in range(3):
                if key[axis] == 0:
                    end = tuple(1 if n == axis else key[n] for n in range(3))
                    vector = self.add("VECTOR('',#%d,%s)" % (unit[axis], real(size[axis])))
                    line = self.add("LINE('',#%d,#%d)" % (vertex[key][0], vector))
                    edges[(key, end)] = self.add("EDGE_CURVE('',#%d,#%d,#%d,.T.)"
                                                 % (vertex[key][1], vertex[end][1], line))
        faces = []
        for axis in range(3):
            for side in (0, 1):
                normal = tuple((1 if side else -1) if n == axis else 0 for n in range(3))
                u, v = [n for n in range(3) if n != axis]
                keys = []
                for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    k = [0, 0, 0]
                    k[axis], k[u], k[v] = side, du, dv
                    keys.append(tuple(k))
                # (u, v, normal) is right-handed for axis 1 only.
                if (axis == 1) == (side == 1):
                    keys.reverse()
                oriented = []
                for n in range(4):
                    s, e = keys[n], keys[(n + 1) % 4]
                    if (s, e) in edges:
                        oriented.append(self.add("ORIENTED_EDGE('',*,*,#%d,.T.)" % edges[(s, e)]))
                    else:
                        oriented.append(self.add("ORIENTED_EDGE('',*,*,#%d,.F.)" % edges[(e, s)]))
                loop = self.add("EDGE_LOOP('',(%s))" % ",".join("#%d" % o for o in oriented))
                bound = self.add("FACE_OUTER_BOUND('',#%d,.T.)" % loop)
                reference = tuple(1 if n == u else 0 for n in range(3))
                place = self.add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)"
                                 % (vertex[keys[0]][0], self.direction(normal), self.direction(reference)))
                plane = self.add("PLANE('',#%d)" % place)
                faces.append(self.add("ADVANCED_FACE('',(#%d),#%d,.T.)" % (bound, plane)))
        shell = self.add("CLOSED_SHELL('',(%s))" % ",".join("#%d" % f for f in faces))
        return self.add("MANIFOLD_SOLID_BREP('',#%d)" % shell)

    def product(self, pid, name, size=None):
        """A product with its definition and shape; a box solid when `size`
        is given. Returns its definition, representation and origin."""
        prod = self.add("PRODUCT('%s','%s','',(#%d))" % (pid, name, self.pc))
        self.add("PRODUCT_RELATED_PRODUCT_CATEGORY('%s',$,(#%d))" % ("part" if size else "assembly", prod))
        pdf = self.add("PRODUCT_DEFINITION_FORMATION('','',#%d)" % prod)
        pd = self.add("PRODUCT_DEFINITION('design','',#%d,#%d)" % (pdf, self.pdc))
        pds = self.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % pd)
        origin = self.axis((0, 0, 0))
        if size is None:
            rep = self.add("SHAPE_REPRESENTATION('',(#%d),#%d)" % (origin, self.context))
        else:
            solid = self.box(size)
            rep = self.add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d,#%d),#%d)" % (origin, solid, self.context))
        self.add("SHAPE_DEFINITION_REPRESENTATION(#%d,#%d)" % (pds, rep))
        return {"pd": pd, "rep": rep, "origin": origin}

    def external(self, entry, file_name, pid):
        """Marks the definition of `entry` as stored in `file_name`."""
        kind = self.add("DOCUMENT_TYPE('geometry')")
        document = self.add("DOCUMENT_FILE('%s','%s','',#%d,' ',' ')" % (file_name, pid, kind))
        self.add("DOCUMENT_REPRESENTATION_TYPE('digital',#%d)" % document)
        self.add("PROPERTY_DEFINITION('external definition','',#%d)" % document)
        self.add("APPLIED_DOCUMENT_REFERENCE(#%d,'',(#%d))" % (document, entry["pd"]))

    def use(self, parent, child, number, instance, origin):
        nauo = self.add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('NAUO%d','%s','',#%d,#%d,$)"
                        % (number, instance, parent["pd"], child["pd"]))
        pds = self.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % nauo)
        moved = self.axis(origin)
        idt = self.add("ITEM_DEFINED_TRANSFORMATION('','',#%d,#%d)" % (child["origin"], moved))
        rel = self.add("( REPRESENTATION_RELATIONSHIP('','',#%d,#%d) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#%d) "
                       "SHAPE_REPRESENTATION_RELATIONSHIP() )" % (child["rep"], parent["rep"], idt))
        self.add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#%d,#%d)" % (rel, pds))

    def write(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="\n") as out:
            out.write("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('same-named part files'),'2;1');\n")
            out.write("FILE_NAME('%s','2027-01-04T00:00:00',(''),(''),'generate.py','asmrep tests','');\n" % self.name)
            out.write("FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));\nENDSEC;\nDATA;\n")
            for i, line in enumerate(self.lines, 1):
                out.write("#%d=%s;\n" % (i, line))
            out.write("ENDSEC;\nEND-ISO-10303-21;\n")


def real(v):
    v = float(v)
    return "%d." % int(v) if v == int(v) else repr(v).upper()


def main():
    sizes = {"a": (5, 6, 70), "b": (10, 20, 30)}
    for folder, size in sizes.items():
        part = StepWriter("bolt.stp")
        part.product("bolt", "bolt", size)
        part.write(os.path.join(HERE, folder, "bolt.stp"))
    top = StepWriter("top.stp")
    root = top.product("top", "top")
    for number, folder in enumerate(sorted(sizes), 1):
        stand_in = top.product("bolt", "bolt")
        top.external(stand_in, folder + "/bolt.stp", "bolt")
        top.use(root, stand_in, number, "bolt:%d" % number, (100.0 * number, 0, 0))
    top.write(os.path.join(HERE, "top.stp"))


if __name__ == "__main__":
    main()
