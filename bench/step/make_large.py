#!/usr/bin/env python3
"""Builds a large STEP assembly from the public sample files, for benchmarks.

The products and geometry of the single-file assemblies in the shared data
folder are copied again and again, every copy renumbered so that its
entities are its own, and each copy's root definitions become component
instances of a new root assembly (NEXT_ASSEMBLY_USAGE_OCCURRENCE with an
item defined transformation and a context-dependent shape representation),
so that the result has a real product structure. Product ids and names get
a suffix per copy, so every copy's parts are distinct parts.

    make_large.py OUT.stp                   at least 200 MB (the reader's benchmark)
    make_large.py OUT.stp --size-mb 20      about 20 MB, some hundreds of parts
    make_large.py OUT.stp --ids descending  the same entities, numbered from
                                            the last to the first (or
                                            "gapped": every third number)

The output must lie outside the repository.
"""
import argparse
import mmap
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DEFAULT_DATA = os.path.join(os.path.dirname(REPO), "shared", "data", "step")

# Single-file assemblies of the shared data (see its README).
SOURCES = [
    "cax-if-occt-import-js/as1-oc-214.stp",
    "cax-if-occt-import-js/as1_pe_203.stp",
    "occt-dataset/as1_motor.step",
    "occt-dataset/trj4_pm2-ec-214.stp",
    "occt-dataset/trj6_as1-hc-214.stp",
    "occt-dataset/trj2_as1-pe-203.stp",
    "occt-dataset/trj4_s1-ec-214.stp",
    "occt-dataset/bug28454_directives.stp",
    "occt-dataset/bug31670_russian.stp",
    "framework-laptop-13/13_5_hinge_R_assy.stp",
    "kicad-stepup/demo.step",
]

# Strings (doubled quotes inside), comments, or a reference.
TOKEN = re.compile(rb"'(?:[^']|'')*'|/\*.*?\*/|#(\d+)", re.S)
ENTITY = re.compile(rb"#(\d+)\s*=\s*([A-Z_0-9]+)\s*\(", re.S)
ENTITY_END = re.compile(rb"'(?:[^']|'')*'|/\*.*?\*/|#(\d+)|;", re.S)


class Source:
    """One sample file's DATA section, cut at its references so that a copy
    is a join of text pieces and shifted numbers."""

    def __init__(self, path):
        self.path = path
        data = open(path, "rb").read()
        start = data.find(b"DATA;", data.find(b"ENDSEC;"))
        end = data.rfind(b"ENDSEC;")
        if start < 0 or end < start:
            raise ValueError("%s: no DATA section" % path)
        body = data[start + len(b"DATA;"):end]
        self.pieces = []  # text before each reference
        self.refs = []
        last = 0
        for m in TOKEN.finditer(body):
            if m.group(1) is None:
                continue
            self.pieces.append(body[last:m.start()] + b"#")
            self.refs.append(int(m.group(1)))
            last = m.end()
        self.tail = body[last:]
        # Numbered densely in the order the entities are written, as most
        # exporters do; references to absent entities get numbers after them.
        rank = {}
        for k, ref in enumerate(self.refs):
            following = self.pieces[k + 1] if k + 1 < len(self.pieces) else self.tail
            if following.lstrip()[:1] == b"=" and ref not in rank:
                rank[ref] = len(rank)
        for ref in self.refs:
            if ref not in rank:
                rank[ref] = len(rank)
        self.rank = rank
        self.refs = [rank[ref] for ref in self.refs]
        self.max_id = len(rank) - 1
        self.size = len(body)
        self._structure(body)
        self.roots = [rank[pd] for pd in self.roots]
        self.srs = {rank[pd]: (rank[sr], rank[axis] if axis else None) for pd, (sr, axis) in self.srs.items()}

    @staticmethod
    def _entity_refs(body, start):
        """References of the entity whose parameters open at start, in text order."""
        refs = []
        for m in ENTITY_END.finditer(body, start):
            if m.group(0) == b";":
                break
            if m.group(1) is not None:
                refs.append(int(m.group(1)))
        return refs

    def _structure(self, body):
        pds, children, pds_of_pd, srs_of_pds, types, shape_items = [], set(), {}, {}, {}, {}
        for m in ENTITY.finditer(body):
            eid, name = int(m.group(1)), m.group(2)
            types[eid] = name
            if name in (b"PRODUCT_DEFINITION", b"PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS"):
                pds.append(eid)
            elif name == b"NEXT_ASSEMBLY_USAGE_OCCURRENCE":
                refs = self._entity_refs(body, m.end() - 1)
                if len(refs) >= 2:
                    children.add(refs[1])
            elif name == b"PRODUCT_DEFINITION_SHAPE":
                refs = self._entity_refs(body, m.end() - 1)
                if refs:
                    pds_of_pd.setdefault(refs[0], []).append(eid)
            elif name == b"SHAPE_DEFINITION_REPRESENTATION":
                refs = self._entity_refs(body, m.end() - 1)
                if len(refs) >= 2:
                    srs_of_pds[refs[0]] = refs[1]
            elif name.endswith(b"SHAPE_REPRESENTATION"):
                shape_items[eid] = self._entity_refs(body, m.end() - 1)[:-1]
        self.roots = [pd for pd in pds if pd not in children]
        self.srs = {}  # root definition -> (shape representation, its origin axis or 0)
        for pd in self.roots:
            for pds in pds_of_pd.get(pd, []):
                if pds in srs_of_pds:
                    sr = srs_of_pds[pds]
                    axes = [i for i in shape_items.get(sr, []) if types.get(i) == b"AXIS2_PLACEMENT_3D"]
                    self.srs[pd] = (sr, axes[0] if axes else 0)
                    break

    def copy(self, offset, suffix):
        out = []
        for piece, ref in zip(self.pieces, self.refs):
            out.append(piece)
            out.append(b"%d" % (ref + offset))
        out.append(self.tail)
        text = b"".join(out)
        if suffix:
            text = rename_products(text, suffix)
        return text


PRODUCT = re.compile(rb"(=\s*PRODUCT\s*\(\s*)'((?:[^']|'')*)'(\s*,\s*)'((?:[^']|'')*)'")


def rename_products(text, suffix):
    return PRODUCT.sub(lambda m: m.group(1) + b"'" + m.group(2) + suffix + b"'" + m.group(3) + b"'" +
                       m.group(4) + suffix + b"'", text)


class Writer:
    def __init__(self, out):
        self.out = out
        self.next_id = 1
        self.bytes = 0

    def add(self, text):
        i = self.next_id
        self.next_id += 1
        self.write(b"#%d=%s;\n" % (i, text))
        return i

    def write(self, data):
        self.out.write(data)
        self.bytes += len(data)

    def axis(self, x, y, z):
        p = self.add(b"CARTESIAN_POINT('',(%s,%s,%s))" % (real(x), real(y), real(z)))
        a = self.add(b"DIRECTION('',(0.,0.,1.))")
        r = self.add(b"DIRECTION('',(1.,0.,0.))")
        return self.add(b"AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)" % (p, a, r))


def real(v):
    v = float(v)
    return (b"%d." % int(v)) if v == int(v) else repr(v).upper().encode()


def renumber(path, count, order):
    """Renumbers every entity and reference of the file in place: gapped
    gives id n the number 3n, descending the number count + 1 - n."""
    if order == "gapped":
        new = lambda n: 3 * n
    else:
        new = lambda n: count + 1 - n if n <= count else n

    # Mapped and written piece by piece: a copy of a 1 GB file in memory,
    # with the matches, would take several times its size.
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data, \
            open(path + ".ids", "wb") as out:
        start = data.find(b"DATA;", data.find(b"ENDSEC;"))
        out.write(data[:start])
        last = start
        for m in TOKEN.finditer(data, start):
            if m.group(1) is not None:
                out.write(data[last:m.start()])
                out.write(b"#%d" % new(int(m.group(1))))
                last = m.end()
        out.write(data[last:])
    os.replace(path + ".ids", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="file to write (outside the repository)")
    parser.add_argument("--size-mb", type=float, default=200.0, help="size to reach, in MB of 10^6 bytes (default 200)")
    parser.add_argument("--data", default=DEFAULT_DATA, help="folder of the sample files (default %(default)s)")
    parser.add_argument("--ids", choices=["ascending", "gapped", "descending"], default="ascending",
                        help="numbering of the entities in file order (default ascending, 1 to n)")
    parser.add_argument("--same-names", action="store_true",
                        help="keep product ids and names of the copies as in their source")
    args = parser.parse_args()

    out_path = os.path.abspath(args.output)
    if os.path.commonpath([out_path, REPO]) == REPO:
        sys.exit("make_large.py: %s is inside the repository; write it elsewhere" % out_path)
    sources = []
    for rel in SOURCES:
        path = os.path.join(args.data, rel)
        if os.path.isfile(path):
            sources.append(Source(path))
    if not sources:
        sys.exit("make_large.py: no sample files in %s" % args.data)
    target = int(args.size_mb * 1e6)

    with open(out_path + ".part", "wb") as f:
        w = Writer(f)
        w.write(b"ISO-10303-21;\nHEADER;\n")
        w.write(b"FILE_DESCRIPTION(('large assembly built from the public sample files'),'2;1');\n")
        w.write(b"FILE_NAME('%s','2026-01-01T00:00:00',(''),(''),'make_large.py','asmrep benchmarks','');\n"
                % os.path.basename(out_path).encode())
        w.write(b"FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));\nENDSEC;\nDATA;\n")
        mm = w.add(b"( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )")
        rad = w.add(b"( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )")
        sr = w.add(b"( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )")
        unc = w.add(b"UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#%d,'distance_accuracy_value','')" % mm)
        ctx = w.add(b"( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#%d)) "
                    b"GLOBAL_UNIT_ASSIGNED_CONTEXT((#%d,#%d,#%d)) REPRESENTATION_CONTEXT('','3D') )" % (unc, mm, rad, sr))
        app = w.add(b"APPLICATION_CONTEXT('automotive design')")
        w.add(b"APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#%d)" % app)
        pc = w.add(b"PRODUCT_CONTEXT('',#%d,'mechanical')" % app)
        pdc = w.add(b"PRODUCT_DEFINITION_CONTEXT('part definition',#%d,'design')" % app)
        prod = w.add(b"PRODUCT('large','Large assembly','',(#%d))" % pc)
        pdf = w.add(b"PRODUCT_DEFINITION_FORMATION('','',#%d)" % prod)
        root_pd = w.add(b"PRODUCT_DEFINITION('design','',#%d,#%d)" % (pdf, pdc))
        root_pds = w.add(b"PRODUCT_DEFINITION_SHAPE('','',#%d)" % root_pd)

        # Copies first, then the root's shape and the instances, which refer
        # to the copies' definitions and shapes.
        instances = []  # (child pd, child sr or 0, child origin axis or 0, x, y)
        copy = 0
        grid = 0
        while w.bytes < target:
            s = sources[copy % len(sources)]
            offset = w.next_id
            suffix = b"" if args.same_names else b"_c%d" % copy
            w.write(s.copy(offset, suffix))
            w.next_id = offset + s.max_id + 1
            for pd in s.roots:
                sr, axis = s.srs.get(pd, (None, None))
                instances.append((pd + offset, sr + offset if sr is not None else 0, axis + offset if axis is not None else 0,
                                  (grid % 40) * 1000.0, (grid // 40) * 1000.0))
                grid += 1
            copy += 1

        placed = []
        for child_pd, child_sr, child_axis, x, y in instances:
            placed.append(w.axis(x, y, 0.0))
        origin = w.axis(0.0, 0.0, 0.0)
        items = b",".join(b"#%d" % i for i in [origin] + placed)
        root_sr = w.add(b"SHAPE_REPRESENTATION('',(%s),#%d)" % (items, ctx))
        w.add(b"SHAPE_DEFINITION_REPRESENTATION(#%d,#%d)" % (root_pds, root_sr))
        for n, ((child_pd, child_sr, child_axis, x, y), axis) in enumerate(zip(instances, placed)):
            nauo = w.add(b"NEXT_ASSEMBLY_USAGE_OCCURRENCE('NAUO%d','copy %d','',#%d,#%d,$)" % (n + 1, n + 1, root_pd,
                                                                                           child_pd))
            pds = w.add(b"PRODUCT_DEFINITION_SHAPE('','',#%d)" % nauo)
            if not child_sr:
                continue
            # The first placement among the child shape's items is its origin;
            # a shape without one gets an axis at 0 of its own.
            child_origin = child_axis or w.axis(0.0, 0.0, 0.0)
            idt = w.add(b"ITEM_DEFINED_TRANSFORMATION('','',#%d,#%d)" % (child_origin, axis))
            rel = w.add(b"( REPRESENTATION_RELATIONSHIP('','',#%d,#%d) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION"
                        b"(#%d) SHAPE_REPRESENTATION_RELATIONSHIP() )" % (child_sr, root_sr, idt))
            w.add(b"CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#%d,#%d)" % (rel, pds))
        w.write(b"ENDSEC;\nEND-ISO-10303-21;\n")
    if args.ids != "ascending":
        renumber(out_path + ".part", w.next_id - 1, args.ids)
    os.replace(out_path + ".part", out_path)
    print("%s: %d bytes, %d copies of %d sample files, %d root instances, %d entity ids"
          % (out_path, os.path.getsize(out_path), copy, len(sources), len(instances), w.next_id - 1))


if __name__ == "__main__":
    main()
