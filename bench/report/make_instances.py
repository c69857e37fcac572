#!/usr/bin/env python3
"""Writes a STEP AP214 assembly of about 100,000 component instances, for the
report page's benchmark.

The structure is that of a production plant: the root holds production
lines, each line a row of stations, each station a frame and some modules,
each module its own machined parts and standard fasteners; some modules hold
smaller modules in turn. Stations and modules are shared: one station design
stands in many lines, one module design in many stations, so the file holds
far fewer assembly usages than the expanded tree has instances. Every part
is a box solid of its own size (a closed B-rep shell) placed by an item
defined transformation, so other STEP readers can read it as well.

Names mix upper and lower case, blanks, dashes and underscores ("HEX BOLT
M6x20", "washer_din125_m8", "Motor Mount Plate") and a few carry characters
outside ASCII, as exports from several systems do; instance names are the
definition's name followed by ":N", the way many exporters name them.

    make_instances.py OUT.stp                      about 100,000 instances
    make_instances.py OUT.stp --instances 20000    fewer
    make_instances.py OUT.stp --parts 5000         more distinct parts

The counts of the expanded tree are printed at the end (and with --json as
one JSON object), in the terms of `asmrep info --json`'s totals, so a run can
check that the reader sees the same assembly. The output must lie outside
the repository. The same arguments and --seed always give the same file.
"""
import argparse
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

# Standard parts: (name pattern, sizes); used in great numbers everywhere.
FASTENERS = [
    ("HEX BOLT M{0}x{1}", [(6, 20), (8, 25), (10, 30), (12, 40), (6, 16), (8, 40)]),
    ("Hex Nut M{0}", [(6,), (8,), (10,), (12,)]),
    ("washer_din125_m{0}", [(6,), (8,), (10,), (12,)]),
    ("Socket Head Cap Screw M{0}x{1}", [(4, 10), (5, 12), (6, 20), (8, 30)]),
    ("spring-washer M{0}", [(6,), (8,)]),
    ("T-Slot Nut M{0}", [(5,), (6,), (8,)]),
    ("Dowel Pin {0}x{1}", [(6, 20), (8, 30)]),
    ("CABLE TIE {0}mm", [(200,), (300,)]),
    ("Grub screw m{0}", [(4,), (5,), (6,)]),
    ("Rivet {0}x{1}", [(4, 10), (5, 12)]),
    ("Kabelverschraubung M{0}", [(16,), (20,)]),
    ("Unterlegscheibe \u00d8{0}", [(10,), (13,)]),
]

PART_WORDS = [
    "Bracket", "Plate", "bracket", "Shaft", "Bushing", "Spacer", "Cover", "HOUSING", "Flange", "Rail",
    "Guide", "Roller", "Clamp", "lever", "Pulley", "Gear", "Belt", "Sensor", "Cylinder", "Valve",
    "Motor", "Gripper", "Finger", "Jaw", "Block", "profile", "Strut", "Panel", "Door", "Hinge",
    "Bearing", "Coupling", "Nozzle", "Manifold", "Cam", "Pin", "Stop", "Damper", "Tube", "Hose",
]
PART_ADJ = ["Mount", "Base", "Top", "Side", "inner", "Outer", "Left", "RIGHT", "Upper", "lower", "Rear", "Front"]
MODULE_WORDS = [
    "Gripper Unit", "Linear Axis", "feeder", "Conveyor Section", "TURNTABLE", "Press Unit", "Screw Station Head",
    "Vision-Module", "lift_unit", "Buffer", "Pick And Place", "Labeller", "Dosing Unit", "Clamp Fixture",
    "Rotary Indexer", "Safety Fence Segment", "Cable Carrier", "Pneumatic Panel", "Gantry Carriage", "Tool Changer",
]
STATION_WORDS = ["Assembly Station", "Test Cell", "SCREWING STATION", "Loading station", "Welding Cell", "Inspection",
                 "Packaging Station", "buffer station", "Rework Station", "Marking Cell"]


class Writer:
    """Writes entities as they come; numbers are given in order."""

    def __init__(self, out):
        self.out = out
        self.next_id = 1

    def add(self, text):
        i = self.next_id
        self.next_id += 1
        self.out.write("#%d=%s;\n" % (i, text))
        return i


def real(v):
    v = float(v)
    if v == int(v):
        return "%d." % int(v)
    return repr(round(v, 6)).upper()


def text(s):
    """A STEP string; characters outside ASCII as \\X2\\ escapes."""
    out = []
    for ch in s:
        if ch == "'":
            out.append("''")
        elif ch == "\\":
            out.append("\\\\")
        elif ord(ch) < 128:
            out.append(ch)
        else:
            out.append("\\X2\\%04X\\X0\\" % ord(ch))
    return "'" + "".join(out) + "'"


def point(w, p):
    return w.add("CARTESIAN_POINT('',(%s))" % ",".join(real(v) for v in p))


def direction(w, d):
    return w.add("DIRECTION('',(%s))" % ",".join(real(v) for v in d))


def axis(w, origin, z=(0.0, 0.0, 1.0), x=(1.0, 0.0, 0.0)):
    p = point(w, origin)
    return w.add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)" % (p, direction(w, z), direction(w, x)))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def box(w, size):
    """A closed shell of six planar faces, each loop counter-clockwise seen
    from outside; returns the MANIFOLD_SOLID_BREP."""
    a, b, c = size
    corner = {}
    vertex = {}
    for i in (0, 1):
        for j in (0, 1):
            for k in (0, 1):
                p = (i * a, j * b, k * c)
                corner[(i, j, k)] = p
                pid = point(w, p)
                vertex[(i, j, k)] = (pid, w.add("VERTEX_POINT('',#%d)" % pid))
    unit = {0: direction(w, (1.0, 0.0, 0.0)), 1: direction(w, (0.0, 1.0, 0.0)), 2: direction(w, (0.0, 0.0, 1.0))}
    edges = {}  # (start key, end key) -> EDGE_CURVE, start < end along one axis
    for key in corner:
        for ax in range(3):
            if key[ax] == 0:
                end = tuple(1 if n == ax else key[n] for n in range(3))
                length = size[ax]
                vec = w.add("VECTOR('',#%d,%s)" % (unit[ax], real(length)))
                line = w.add("LINE('',#%d,#%d)" % (vertex[key][0], vec))
                edges[(key, end)] = w.add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (vertex[key][1], vertex[end][1], line))
    faces = []
    for ax in range(3):
        for side in (0, 1):
            normal = tuple((1.0 if side else -1.0) if n == ax else 0.0 for n in range(3))
            u, v = [n for n in range(3) if n != ax]
            keys = []
            for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                k = [0, 0, 0]
                k[ax], k[u], k[v] = side, du, dv
                keys.append(tuple(k))
            p0, p1, p2 = (corner[k] for k in keys[:3])
            if dot(cross(sub(p1, p0), sub(p2, p1)), normal) < 0:
                keys.reverse()
            oriented = []
            for n in range(4):
                s, e = keys[n], keys[(n + 1) % 4]
                if (s, e) in edges:
                    oriented.append(w.add("ORIENTED_EDGE('',*,*,#%d,.T.)" % edges[(s, e)]))
                else:
                    oriented.append(w.add("ORIENTED_EDGE('',*,*,#%d,.F.)" % edges[(e, s)]))
            loop = w.add("EDGE_LOOP('',(%s))" % ",".join("#%d" % o for o in oriented))
            bound = w.add("FACE_OUTER_BOUND('',#%d,.T.)" % loop)
            ref = tuple(1.0 if n == u else 0.0 for n in range(3))
            place = w.add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)" % (vertex[keys[0]][0], direction(w, normal),
                                                                  direction(w, ref)))
            plane = w.add("PLANE('',#%d)" % place)
            faces.append(w.add("ADVANCED_FACE('',(#%d),#%d,.T.)" % (bound, plane)))
    shell = w.add("CLOSED_SHELL('',(%s))" % ",".join("#%d" % f for f in faces))
    return w.add("MANIFOLD_SOLID_BREP('',#%d)" % shell)


class Step:
    """The file's shared entities, and the writing of products and usages."""

    def __init__(self, out, name):
        self.w = Writer(out)
        w = self.w
        out.write("ISO-10303-21;\nHEADER;\n")
        out.write("FILE_DESCRIPTION(('generated plant assembly for the report benchmark'),'2;1');\n")
        out.write("FILE_NAME(%s,'2026-12-23T00:00:00',('asmrep benchmarks'),(''),'make_instances.py','asmrep','');\n"
                  % text(name))
        out.write("FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));\nENDSEC;\nDATA;\n")
        mm = w.add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )")
        rad = w.add("( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )")
        sr = w.add("( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )")
        unc = w.add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#%d,'distance_accuracy_value','')" % mm)
        self.ctx = w.add("( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#%d)) "
                         "GLOBAL_UNIT_ASSIGNED_CONTEXT((#%d,#%d,#%d)) REPRESENTATION_CONTEXT('','3D') )"
                         % (unc, mm, rad, sr))
        app = w.add("APPLICATION_CONTEXT('automotive design')")
        w.add("APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#%d)" % app)
        self.pc = w.add("PRODUCT_CONTEXT('',#%d,'mechanical')" % app)
        self.pdc = w.add("PRODUCT_DEFINITION_CONTEXT('part definition',#%d,'design')" % app)
        self.nauo = 0

    def product(self, pid, name, category, size=None):
        """A product, its definition and shape; a part gets a box solid.
        Returns what a usage needs: definition, representation, origin."""
        w = self.w
        prod = w.add("PRODUCT(%s,%s,'',(#%d))" % (text(pid), text(name), self.pc))
        w.add("PRODUCT_RELATED_PRODUCT_CATEGORY(%s,$,(#%d))" % (text(category), prod))
        pdf = w.add("PRODUCT_DEFINITION_FORMATION('','',#%d)" % prod)
        pd = w.add("PRODUCT_DEFINITION('design','',#%d,#%d)" % (pdf, self.pdc))
        pds = w.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % pd)
        origin = axis(w, (0.0, 0.0, 0.0))
        if size is None:
            rep = w.add("SHAPE_REPRESENTATION('',(#%d),#%d)" % (origin, self.ctx))
        else:
            solid = box(w, size)
            rep = w.add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d,#%d),#%d)" % (origin, solid, self.ctx))
        w.add("SHAPE_DEFINITION_REPRESENTATION(#%d,#%d)" % (pds, rep))
        return {"pd": pd, "rep": rep, "origin": origin}

    def use(self, parent, child, instance, place):
        """One component instance of child in parent, moved to place."""
        w = self.w
        self.nauo += 1
        nauo = w.add("NEXT_ASSEMBLY_USAGE_OCCURRENCE(%s,%s,'',#%d,#%d,$)" % (
            text("NAUO%d" % self.nauo), text(instance), parent["pd"], child["pd"]))
        pds = w.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % nauo)
        moved = axis(w, place)
        idt = w.add("ITEM_DEFINED_TRANSFORMATION('','',#%d,#%d)" % (child["origin"], moved))
        rel = w.add("( REPRESENTATION_RELATIONSHIP('','',#%d,#%d) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#%d) "
                    "SHAPE_REPRESENTATION_RELATIONSHIP() )" % (child["rep"], parent["rep"], idt))
        w.add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#%d,#%d)" % (rel, pds))

    def close(self):
        self.w.out.write("ENDSEC;\nEND-ISO-10303-21;\n")


class Definition:
    def __init__(self, pid, name, size=None):
        self.pid = pid
        self.name = name
        self.size = size  # parts only
        self.children = []  # Definition, in order; repeated for each instance

    @property
    def is_part(self):
        return self.size is not None


def plan(rng, target, part_count):
    """The definitions, children first, and the root: parts, modules,
    stations, lines. Lines are added until the expanded tree reaches the
    target; the last one is topped up with loose parts to hit it exactly."""
    fasteners = []
    for pattern, sizes in FASTENERS:
        for s in sizes:
            d = s[0]
            fasteners.append(Definition("STD-%05d" % (len(fasteners) + 1), pattern.format(*s),
                                        (float(d) * 1.6, float(d) * 1.6, float(s[1] if len(s) > 1 else d * 0.8))))
    custom = []
    seen = set()
    while len(fasteners) + len(custom) < part_count:
        n = len(custom) + 1
        word = PART_WORDS[rng.randrange(len(PART_WORDS))]
        adj = PART_ADJ[rng.randrange(len(PART_ADJ))]
        style = n % 4
        if style == 0:
            name = "%s %s %d" % (adj, word, rng.randrange(10, 400))
        elif style == 1:
            name = "%s-%s_%03d" % (word.upper(), adj.lower(), rng.randrange(1000))
        elif style == 2:
            name = "%s%s %dx%d" % (word.lower(), adj.capitalize(), rng.randrange(10, 200), rng.randrange(2, 30))
        else:
            name = "%s %s" % (word, adj)
        if name in seen:
            name += " rev %s" % "ABCDEFGH"[n % 8]
        seen.add(name)
        pid = ("%d-%06d-%s" % (10 + n % 80, n, "ABC"[n % 3])) if n % 2 else ("prt_%06d" % n)
        custom.append(Definition(pid, name, (rng.uniform(10, 400), rng.uniform(10, 300), rng.uniform(2, 120))))

    # Leaf modules, then modules that hold leaf modules; every custom part
    # goes into exactly one module's own set, so each is used.
    module_count = max(4, len(custom) // 7)
    leaf_count = module_count * 3 // 5
    modules = []
    for m in range(module_count):
        word = MODULE_WORDS[m % len(MODULE_WORDS)]
        modules.append(Definition("MOD-%04d" % (m + 1), "%s %d" % (word, m // len(MODULE_WORDS) + 1)))
    for n, part in enumerate(custom):
        own = modules[n % module_count]
        own.children.extend([part] * rng.choice((1, 1, 1, 2, 2, 4)))
    for m, module in enumerate(modules):
        for _ in range(rng.randrange(8, 28)):
            module.children.append(fasteners[rng.randrange(len(fasteners))])
        if m >= leaf_count:
            for _ in range(rng.randrange(1, 3)):
                module.children.append(modules[rng.randrange(leaf_count)])
        rng.shuffle(module.children)

    station_count = max(2, module_count // 5)
    stations = []
    for s in range(station_count):
        word = STATION_WORDS[s % len(STATION_WORDS)]
        station = Definition("ST-%03d" % (s + 1), "%s %02d" % (word, s // len(STATION_WORDS) + 1))
        frame = custom[rng.randrange(len(custom))]
        station.children.append(frame)
        # Each module stands in some station: every n-th, then a few more.
        station.children.extend(modules[s::station_count])
        for _ in range(rng.randrange(0, 4)):
            station.children.append(modules[rng.randrange(module_count)])
        for _ in range(rng.randrange(4, 16)):
            station.children.append(fasteners[rng.randrange(len(fasteners))])
        stations.append(station)

    size = {}  # expanded instances below one instance of a definition, itself excluded

    def expanded(d):
        if d.is_part:
            return 0
        if d.pid not in size:
            size[d.pid] = sum(1 + expanded(c) for c in d.children)
        return size[d.pid]

    root = Definition("PLANT-100k", "Production Plant")
    lines = []
    total = 0
    used = 0
    while True:
        line = Definition("LINE-%02d" % (len(lines) + 1), "Production Line %s" % chr(ord("A") + len(lines) % 26))
        if len(lines) >= 26:
            line.name += str(len(lines) // 26)
        total += 1
        lines.append(line)
        root.children.append(line)
        for _ in range(rng.randrange(10, 22)):
            # The stations in turn first, so that each is used, then at random.
            station = stations[used % station_count] if used < station_count else stations[rng.randrange(station_count)]
            used += 1
            if total + 1 + expanded(station) > target:
                break
            line.children.append(station)
            total += 1 + expanded(station)
        else:
            continue
        break
    # Loose parts on the lines for the remainder: guards, ducts, fasteners.
    n = 0
    while total < target:
        lines[n % len(lines)].children.append(custom[rng.randrange(len(custom))] if n % 3 == 0 else
                                              fasteners[rng.randrange(len(fasteners))])
        total += 1
        n += 1
    return fasteners + custom, modules, stations, lines, root


def totals(root):
    """asmrep info's totals of the assembly: instances of the expanded tree,
    distinct parts and sub-assemblies it reaches, definitions, depth."""
    count, depth = {}, {}
    reached = set()
    order = []
    stack = [(root, False)]
    while stack:  # post order over the definition graph, each definition once
        d, done = stack.pop()
        if done:
            order.append(d)
            continue
        if d.pid in reached:
            continue
        reached.add(d.pid)
        stack.append((d, True))
        for c in d.children:
            if c.pid not in reached:
                stack.append((c, False))
    for d in order:
        count[d.pid] = sum(1 + count[c.pid] for c in d.children)
        depth[d.pid] = 1 + max((depth[c.pid] for c in d.children), default=0) if d.children else 0
    parts = {d.pid for d in order if d.is_part}
    subs = {d.pid for d in order if not d.is_part and d is not root}
    return reached, {
        "instances": count[root.pid],
        "unique_parts": len(parts),
        "sub_assemblies": len(subs),
        "definitions": len(parts) + len(subs),
        "roots": 1,
        "depth": depth[root.pid],
        "files": 1,
    }


def write(path, parts, modules, stations, lines, root, reached, rng):
    """Only the definitions the tree reaches, so that the file has one root
    (a small target leaves some stations and modules out)."""
    parts = [p for p in parts if p.pid in reached]
    assemblies = [d for d in modules + stations + lines if d.pid in reached] + [root]
    with open(path, "w", encoding="ascii", newline="\n") as out:
        step = Step(out, os.path.basename(path))
        written = {}
        for p in parts:
            written[p.pid] = step.product(p.pid, p.name, "part", p.size)
        for d in assemblies:
            written[d.pid] = step.product(d.pid, d.name, "assembly")
        for d in assemblies:
            numbers = {}
            for k, c in enumerate(d.children):
                numbers[c.pid] = numbers.get(c.pid, 0) + 1
                place = (float((k % 12) * 450), float((k // 12) * 380), float(rng.randrange(0, 4) * 50))
                step.use(written[d.pid], written[c.pid], "%s:%d" % (c.name, numbers[c.pid]), place)
        step.close()
        return step.w.next_id - 1, step.nauo


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="file to write (outside the repository)")
    parser.add_argument("--instances", type=int, default=100000, help="instances of the expanded tree (default %(default)s)")
    parser.add_argument("--parts", type=int, default=3000, help="distinct parts (default %(default)s)")
    parser.add_argument("--seed", type=int, default=18, help="seed of the choices (default %(default)s)")
    parser.add_argument("--json", action="store_true", help="print the totals as one JSON object")
    args = parser.parse_args()
    if args.instances < 100:
        sys.exit("make_instances.py: --instances must be at least 100")
    if args.parts < len([s for _, sizes in FASTENERS for s in sizes]) + 10:
        sys.exit("make_instances.py: --parts must leave room for some custom parts beside the standard ones")

    out_path = os.path.abspath(args.output)
    if os.path.commonpath([out_path, REPO]) == REPO:
        sys.exit("make_instances.py: %s is inside the repository; write it elsewhere" % out_path)
    rng = random.Random(args.seed)
    parts, modules, stations, lines, root = plan(rng, args.instances, args.parts)
    reached, t = totals(root)
    entities, usages = write(out_path + ".part", parts, modules, stations, lines, root, reached, rng)
    os.replace(out_path + ".part", out_path)
    if args.json:
        print(json.dumps({"file": out_path, "bytes": os.path.getsize(out_path), "entities": entities,
                          "usages": usages, "totals": t}))
    else:
        print("%s: %d bytes, %d entities, %d assembly usages; expanded tree: %d instances, %d unique parts, "
              "%d sub-assemblies, depth %d" % (out_path, os.path.getsize(out_path), entities, usages, t["instances"],
                                              t["unique_parts"], t["sub_assemblies"], t["depth"]))


if __name__ == "__main__":
    main()
