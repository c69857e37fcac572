#!/usr/bin/env python3
"""Writes the example STEP assemblies of this folder (AP214, our own).

car/car.stp      one file: nested sub-assemblies, parts used many times,
                 a name with a \\X2\\ escape; its parts are solids
                 (B-rep boxes and cylinders), written after the structure,
                 most of them in colour (one face over its solid's, one
                 solid translucent).
car/car-rev2.stp its next revision: the first wheel moved 10 mm, one wheel
                 bolt fewer.
plant/plant.stp  parts stored in files of their own, in other folders,
                 referenced the way AP214 exporters write external
                 documents; one sub-assembly file references further files.
codepages/*.stp  a small board whose names are \\X\\ escapes of the bytes of
                 a local code page (GBK, Shift_JIS, Windows-1251), as some
                 exporters write them, and one whose \\X\\ escapes are the
                 ISO 8859-1 the format means.

Run it again after changing it: python3 examples/generate.py
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


class StepWriter:
    def __init__(self, name, schema="AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }"):
        self.lines = []
        self.next_id = 1
        self.name = name
        self.schema = schema
        self.context = self.add(
            "( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#{u})) "
            "GLOBAL_UNIT_ASSIGNED_CONTEXT((#{mm},#{rad},#{sr})) REPRESENTATION_CONTEXT('','3D') )",
            late=True)
        self.mm = self.add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )")
        self.rad = self.add("( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )")
        self.sr = self.add("( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )")
        self.unc = self.add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#%d,'distance_accuracy_value','')" % self.mm)
        self.lines[self.context - 1] = self.lines[self.context - 1].format(u=self.unc, mm=self.mm, rad=self.rad, sr=self.sr)
        self.app = self.add("APPLICATION_CONTEXT('automotive design')")
        self.add("APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#%d)" % self.app)
        self.pc = self.add("PRODUCT_CONTEXT('',#%d,'mechanical')" % self.app)
        self.pdc = self.add("PRODUCT_DEFINITION_CONTEXT('part definition',#%d,'design')" % self.app)
        self.solids = []

    def add(self, text, late=False):
        i = self.next_id
        self.next_id += 1
        self.lines.append(text)
        return i

    def axis(self, origin=(0.0, 0.0, 0.0), z=(0.0, 0.0, 1.0), x=(1.0, 0.0, 0.0)):
        p = self.add("CARTESIAN_POINT('',(%s))" % ",".join(real(v) for v in origin))
        a = self.add("DIRECTION('',(%s))" % ",".join(real(v) for v in z))
        r = self.add("DIRECTION('',(%s))" % ",".join(real(v) for v in x))
        return self.add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)" % (p, a, r))

    def product(self, pid, name, size=None, written=None, solid=None, colour=None):
        """A product with its definition and a shape representation; a part
        gets a box outline of points so its file is not empty. `written`:
        the name as the file stores it, when not text(name). `solid`: the
        part's B-rep within the same outline, "box" or "cylinder" (about
        the outline's vertical axis), so that a geometry reader finds faces
        to mesh. It goes at the end of the file (see write), so that the
        structure keeps its entity numbers. `colour`: the solid's style
        (see style), written after it."""
        prod = self.add("PRODUCT(%s,%s,'',(#%d))" % (text(pid), written or text(name), self.pc))
        self.add("PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(#%d))" % prod)
        pdf = self.add("PRODUCT_DEFINITION_FORMATION('','',#%d)" % prod)
        pd = self.add("PRODUCT_DEFINITION('design','',#%d,#%d)" % (pdf, self.pdc))
        pds = self.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % pd)
        origin = self.axis()
        items = ["#%d" % origin]
        if size is not None:
            for corner in [(0, 0, 0), (size[0], 0, 0), (size[0], size[1], 0), (0, size[1], size[2])]:
                items.append("#%d" % self.add("CARTESIAN_POINT('',(%s))" % ",".join(real(v) for v in corner)))
        sr = self.add("SHAPE_REPRESENTATION('',(%s),#%d)" % (",".join(items), self.context))
        if solid is not None:
            self.solids.append((sr, solid, size, colour))
        self.add("SHAPE_DEFINITION_REPRESENTATION(#%d,#%d)" % (pds, sr))
        return {"pd": pd, "sr": sr, "origin": origin}

    def point(self, p):
        return self.add("CARTESIAN_POINT('',(%s))" % ",".join(real(v) for v in p))

    def direction(self, d):
        return self.add("DIRECTION('',(%s))" % ",".join(real(v) for v in d))

    def face(self, surface, bounds):
        """An advanced face on `surface` (its normal pointing out of the
        solid) bounded by one loop of (edge, sense) pairs."""
        loop = self.add("EDGE_LOOP('',(%s))" % ",".join(
            "#%d" % self.add("ORIENTED_EDGE('',*,*,#%d,%s)" % (edge, ".T." if sense else ".F."))
            for edge, sense in bounds))
        bound = self.add("FACE_OUTER_BOUND('',#%d,.T.)" % loop)
        return self.add("ADVANCED_FACE('',(#%d),#%d,.T.)" % (bound, surface))

    def solid(self, faces):
        self.faces = faces
        shell = self.add("CLOSED_SHELL('',(%s))" % ",".join("#%d" % f for f in faces))
        return self.add("MANIFOLD_SOLID_BREP('',#%d)" % shell)

    def box(self, size):
        """A box from the origin to `size`: eight vertices, twelve line
        edges, six planar faces."""
        sx, sy, sz = size
        corners = [(x, y, z) for z in (0, sz) for y in (0, sy) for x in (0, sx)]
        vertices = [self.add("VERTEX_POINT('',#%d)" % self.point(c)) for c in corners]
        edges = {}

        def edge(a, b):
            if (b, a) in edges:
                return edges[(b, a)], False
            if (a, b) not in edges:
                d = [corners[b][k] - corners[a][k] for k in range(3)]
                length = math.sqrt(sum(v * v for v in d))
                vector = self.add("VECTOR('',#%d,%s)" % (self.direction([v / length for v in d]), real(length)))
                line = self.add("LINE('',#%d,#%d)" % (self.point(corners[a]), vector))
                edges[(a, b)] = self.add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (vertices[a], vertices[b], line))
            return edges[(a, b)], True

        # Each face's corners counter-clockwise seen from outside, with
        # its outward normal and a direction in its plane.
        sides = [([0, 2, 3, 1], (0, 0, -1), (1, 0, 0)), ([4, 5, 7, 6], (0, 0, 1), (1, 0, 0)),
                 ([0, 1, 5, 4], (0, -1, 0), (1, 0, 0)), ([2, 6, 7, 3], (0, 1, 0), (-1, 0, 0)),
                 ([0, 4, 6, 2], (-1, 0, 0), (0, -1, 0)), ([1, 3, 7, 5], (1, 0, 0), (0, 1, 0))]
        faces = []
        for loop, normal, x in sides:
            plane = self.add("PLANE('',#%d)" % self.axis(corners[loop[0]], normal, x))
            faces.append(self.face(plane, [edge(loop[i], loop[(i + 1) % 4]) for i in range(4)]))
        return self.solid(faces)

    def cylinder(self, size):
        """A cylinder of diameter size[0] standing in the middle of the
        outline from z = 0 to size[2]: two circle edges, the seam line
        between them, two planar faces and one cylindrical face."""
        radius, height = size[0] / 2.0, size[2]
        cx, cy = size[0] / 2.0, size[1] / 2.0
        bottom = self.add("VERTEX_POINT('',#%d)" % self.point((cx + radius, cy, 0)))
        top = self.add("VERTEX_POINT('',#%d)" % self.point((cx + radius, cy, height)))
        circles = []
        for z, vertex in ((0, bottom), (height, top)):
            circle = self.add("CIRCLE('',#%d,%s)" % (self.axis((cx, cy, z)), real(radius)))
            circles.append(self.add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (vertex, vertex, circle)))
        vector = self.add("VECTOR('',#%d,%s)" % (self.direction((0, 0, 1)), real(height)))
        line = self.add("LINE('',#%d,#%d)" % (self.point((cx + radius, cy, 0)), vector))
        seam = self.add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (bottom, top, line))
        floor = self.add("PLANE('',#%d)" % self.axis((cx, cy, 0), (0, 0, -1), (1, 0, 0)))
        lid = self.add("PLANE('',#%d)" % self.axis((cx, cy, height)))
        wall = self.add("CYLINDRICAL_SURFACE('',#%d,%s)" % (self.axis((cx, cy, 0)), real(radius)))
        return self.solid([
            self.face(floor, [(circles[0], False)]),
            self.face(lid, [(circles[1], True)]),
            # Along the bottom circle, up the seam, back along the top
            # circle, down the seam: counter-clockwise in the surface's
            # parameters, so the wall's normal points out.
            self.face(wall, [(circles[0], True), (seam, True), (circles[1], False), (seam, False)]),
        ])

    def style(self, rgb, transparency=0.0):
        """A surface style of colour `rgb` (0 to 1 each), translucent when
        `transparency` is above 0: the presentation style assignment."""
        colour = self.add("COLOUR_RGB('',%s)" % ",".join(real(v) for v in rgb))
        fill = self.add("FILL_AREA_STYLE('',(#%d))" % self.add("FILL_AREA_STYLE_COLOUR('',#%d)" % colour))
        sides = ["#%d" % self.add("SURFACE_STYLE_FILL_AREA(#%d)" % fill)]
        if transparency > 0:
            sides.append("#%d" % self.add(
                "SURFACE_STYLE_RENDERING_WITH_PROPERTIES(.NORMAL_SHADING.,#%d,(#%d))"
                % (colour, self.add("SURFACE_STYLE_TRANSPARENT(%s)" % real(transparency)))))
        side = self.add("SURFACE_SIDE_STYLE('',(%s))" % ",".join(sides))
        usage = self.add("SURFACE_STYLE_USAGE(.BOTH.,#%d)" % side)
        return self.add("PRESENTATION_STYLE_ASSIGNMENT((#%d))" % usage)

    def external(self, entry, file_name, title):
        dt = self.add("DOCUMENT_TYPE('geometry')")
        df = self.add("DOCUMENT_FILE(%s,%s,'',#%d,' ',' ')" % (text(file_name), text(title), dt))
        self.add("DOCUMENT_REPRESENTATION_TYPE('digital',#%d)" % df)
        self.add("PROPERTY_DEFINITION('external definition','',#%d)" % df)
        self.add("APPLIED_DOCUMENT_REFERENCE(#%d,'',(#%d))" % (df, entry["pd"]))

    def use(self, parent, child, number, instance, placement, written=None):
        nauo = self.add("NEXT_ASSEMBLY_USAGE_OCCURRENCE(%s,%s,'',#%d,#%d,$)" % (
            text("NAUO%d" % number), written or text(instance), parent["pd"], child["pd"]))
        pds = self.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % nauo)
        moved = self.axis(*placement)
        idt = self.add("ITEM_DEFINED_TRANSFORMATION('','',#%d,#%d)" % (child["origin"], moved))
        rel = self.add("( REPRESENTATION_RELATIONSHIP('','',#%d,#%d) "
                       "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#%d) SHAPE_REPRESENTATION_RELATIONSHIP() )"
                       % (child["sr"], parent["sr"], idt))
        self.add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#%d,#%d)" % (rel, pds))

    def write(self, path):
        # The parts' B-reps, each in an advanced B-rep representation that
        # the part's shape representation is related to, as exporters
        # write them.
        # A coloured solid gets a styled item, and a face of its own colour
        # an item that overrides the solid's; one presentation holds them.
        styled = []
        for sr, solid, size, colour in self.solids:
            brep = self.box(size) if solid == "box" else self.cylinder(size)
            absr = self.add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d),#%d)" % (brep, self.context))
            self.add("SHAPE_REPRESENTATION_RELATIONSHIP('','',#%d,#%d)" % (sr, absr))
            if colour is not None:
                item = self.add("STYLED_ITEM('color',(#%d),#%d)" % (self.style(*colour["solid"]), brep))
                styled.append(item)
                for face, face_colour in colour.get("faces", {}).items():
                    styled.append(self.add("OVER_RIDING_STYLED_ITEM('color',(#%d),#%d,#%d)"
                                           % (self.style(*face_colour), self.faces[face], item)))
        if styled:
            self.add("MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(%s),#%d)"
                     % (",".join("#%d" % i for i in styled), self.context))
        self.solids = []
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="ascii", newline="\n") as out:
            out.write("ISO-10303-21;\nHEADER;\n")
            out.write("FILE_DESCRIPTION(('example assembly of the asmrep project'),'2;1');\n")
            out.write("FILE_NAME(%s,'2026-12-22T00:00:00',('asmrep examples'),(''),'asmrep examples','generate.py','');\n"
                      % text(os.path.basename(path)))
            out.write("FILE_SCHEMA(('%s'));\nENDSEC;\nDATA;\n" % self.schema)
            for i, line in enumerate(self.lines, 1):
                out.write("#%d=%s;\n" % (i, line))
            out.write("ENDSEC;\nEND-ISO-10303-21;\n")


def real(v):
    v = float(v)
    if v == int(v):
        return "%d." % int(v)
    return repr(v).upper()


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


def escaped(s, codec):
    """A STEP string the way an exporter in a local code page writes it:
    the bytes of 0x80 and above of `codec` as \\X\\hh, the others as they
    are (a trail byte in the ASCII range included)."""
    out = []
    for b in s.encode(codec):
        if b >= 0x80:
            out.append("\\X\\%02X" % b)
        elif b == 0x27:
            out.append("''")
        elif b == 0x5C:
            out.append("\\\\")
        else:
            out.append(chr(b))
    return "'" + "".join(out) + "'"


def turned(angle_deg, origin):
    a = math.radians(angle_deg)
    return (origin, (0.0, 0.0, 1.0), (round(math.cos(a), 12), round(math.sin(a), 12), 0.0))


def car(name="car.stp", wheel_bolts=5, first_wheel_x=600):
    w = StepWriter(name)
    car = w.product("car", "Car", None)
    # Colours: a blue chassis, black tires with a grey outer side (the
    # cylinder's lid, face 1), silver rims, a translucent engine block;
    # bolts and pistons have none.
    chassis = w.product("chassis", "Chassis", (4000, 1800, 300), solid="box",
                        colour={"solid": ((0.1, 0.3, 0.7),)})
    wheel = w.product("wheel", "Wheel", None)
    rim = w.product("rim", "Rim", (500, 500, 200), solid="cylinder", colour={"solid": ((0.75, 0.75, 0.78),)})
    tire = w.product("tire", "Tire", (650, 650, 220), solid="cylinder",
                     colour={"solid": ((0.05, 0.05, 0.05),), "faces": {1: ((0.35, 0.35, 0.35),)}})
    bolt = w.product("bolt", "Bolt M12", (12, 12, 40), solid="cylinder")
    engine = w.product("engine", "Engine", None)
    block = w.product("block", "Engine block", (600, 400, 500), solid="box",
                      colour={"solid": ((0.6, 0.6, 0.6), 0.5)})
    piston = w.product("piston", "Kolben \u00d880", (80, 80, 90), solid="cylinder")
    n = 1
    w.use(car, chassis, n, "chassis", ((0, 0, 300),)); n += 1
    for i, (x, y) in enumerate([(first_wheel_x, 0), (600, 1800), (3400, 0), (3400, 1800)]):
        w.use(car, wheel, n, "wheel %d" % (i + 1), turned(180 if y else 0, (x, y, 330))); n += 1
    w.use(car, engine, n, "engine", ((500, 600, 400),)); n += 1
    w.use(wheel, rim, n, "rim", ((0, 0, 0),)); n += 1
    w.use(wheel, tire, n, "tire", ((0, 0, 0),)); n += 1
    for i in range(wheel_bolts):
        w.use(wheel, bolt, n, "wheel bolt %d" % (i + 1), turned(72 * i, (100 * math.cos(math.radians(72 * i)), 100 * math.sin(math.radians(72 * i)), 200))); n += 1
    w.use(engine, block, n, "block", ((0, 0, 0),)); n += 1
    for i in range(4):
        w.use(engine, piston, n, "piston %d" % (i + 1), ((100 + 130 * i, 200, 400),)); n += 1
    for i in range(8):
        w.use(engine, bolt, n, "head bolt %d" % (i + 1), ((50 + 70 * i, 20, 500),)); n += 1
    w.write(os.path.join(HERE, "car", name))


def part_file(path, pid, name, size):
    w = StepWriter(os.path.basename(path))
    w.product(pid, name, size)
    w.write(path)


def plant():
    root = os.path.join(HERE, "plant")
    part_file(os.path.join(root, "parts", "pump.stp"), "pump", "Pump P-200", (400, 300, 350))
    part_file(os.path.join(root, "parts", "motor.stp"), "motor", "Motor 7.5 kW", (500, 300, 300))
    part_file(os.path.join(root, "lib", "valve.stp"), "valve", "Gate valve DN100", (230, 230, 400))
    part_file(os.path.join(root, "lib", "elbow.stp"), "elbow", "Elbow 90 DN100", (150, 150, 150))

    # A sub-assembly in a file of its own that references library parts.
    s = StepWriter("pipes.stp")
    pipes = s.product("pipes", "Pipe set", None)
    elbow = s.product("elbow", "Elbow 90 DN100", None)
    s.external(elbow, "..\\lib\\elbow.stp", "elbow")
    straight = s.product("straight", "Straight pipe DN100", (2000, 110, 110))
    n = 1
    for i in range(4):
        s.use(pipes, elbow, n, "elbow %d" % (i + 1), ((500 * i, 0, 0),)); n += 1
    for i in range(3):
        s.use(pipes, straight, n, "pipe %d" % (i + 1), ((500 * i + 150, 0, 0),)); n += 1
    s.write(os.path.join(root, "sub", "pipes.stp"))

    w = StepWriter("plant.stp")
    top = w.product("plant", "Pump station", None)
    frame = w.product("frame", "Base frame", (3000, 1500, 200))
    pump = w.product("pump", "Pump P-200", None)
    w.external(pump, "parts/pump.stp", "pump")
    motor = w.product("motor", "Motor 7.5 kW", None)
    # Written on the designer's machine: an absolute Windows path.
    w.external(motor, "D:\\projects\\plant\\parts\\motor.stp", "motor")
    valve = w.product("valve", "Gate valve DN100", None)
    w.external(valve, "lib\\valve.stp", "valve")
    pipe_set = w.product("pipes", "Pipe set", None)
    w.external(pipe_set, "sub/pipes.stp", "pipes")
    n = 1
    w.use(top, frame, n, "frame", ((0, 0, 0),)); n += 1
    for i in range(2):
        w.use(top, pump, n, "pump %d" % (i + 1), ((500 + 1000 * i, 400, 200),)); n += 1
        w.use(top, motor, n, "motor %d" % (i + 1), ((500 + 1000 * i, 900, 200),)); n += 1
    for i in range(3):
        w.use(top, valve, n, "valve %d" % (i + 1), ((300 + 800 * i, 1200, 300),)); n += 1
    w.use(top, pipe_set, n, "pipe set", ((0, 1300, 400),)); n += 1
    w.write(os.path.join(root, "plant.stp"))


# Per code page, the names of the board and its three parts; each part's
# name has a reference in ASCII, as board parts do.
BOARDS = {
    "gbk": ("gbk", ["\u4e3b\u677f", "SOP8_\u5851\u4f53", "\u7535\u963b R0603", "\u7535\u5bb9 C0805"]),
    # \u30b3 is 0x83 0x52 and \u8868 0x95 0x5C: trail bytes in the ASCII range.
    "shift_jis": ("shift_jis", ["\u57fa\u677f", "\u30b3\u30cd\u30af\u30bf J1", "\u8868\u793a\u677f LCD", "\u62b5\u6297 R0603"]),
    "windows-1251": ("cp1251", ["\u041f\u043b\u0430\u0442\u0430", "\u041a\u043e\u0440\u043f\u0443\u0441 K1",
                                "\u041a\u0440\u044b\u0448\u043a\u0430 K2", "\u0412\u0438\u043d\u0442 \u041c3"]),
    "latin-1": ("latin-1", ["Platine", "Dr\u00e4ger Geh\u00e4use", "M\u00fc\u00dfig \u00d810", "Schraube \u00a7 4.1"]),
}


def board(label):
    codec, names = BOARDS[label]
    w = StepWriter("board-%s.stp" % label)
    top = w.product("board", names[0], None, escaped(names[0], codec))
    n = 1
    for i, name in enumerate(names[1:]):
        part = w.product("part%d" % (i + 1), name, (10 + 5 * i, 8, 2), escaped(name, codec))
        for k in range(2):
            w.use(top, part, n, "%s:%d" % (name, k + 1), ((20 * i, 15 * k, 2),), escaped("%s:%d" % (name, k + 1), codec))
            n += 1
    w.write(os.path.join(HERE, "codepages", "board-%s.stp" % label))


if __name__ == "__main__":
    car()
    # The next revision, for asmrep diff: the first wheel 10 mm further
    # back, one wheel bolt fewer.
    car("car-rev2.stp", wheel_bolts=4, first_wheel_x=610)
    plant()
    for label in BOARDS:
        board(label)
