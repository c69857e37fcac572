// Component placements as asmrep reads them against Open CASCADE's reader,
// on small assemblies made here, one per way a placement is written: the
// relationship naming the child's or the parent's shape first, the
// transformation's axis placements in the order of the relationship's
// shapes or the other, with and without a turn, both at two levels, and a
// mapped item. For each, the placement of every part instance in the whole
// from `asmrep info --json` equals the one the fixture means and the
// reader's, and the split, read back by the reader, has the same solids at
// the same places. Where the reader parts from what the file means (see
// Outside), it is held to its own reading, so that a change on either side
// shows. (A transformation operator is left to tests/step: the reader
// crashes on the one a fixture writes.)
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AsmrepTestProcess.h"
#include "OcctStepModel.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

using Vec = std::array<double, 3>;
using Matrix = std::array<double, 12>; // rows of a 3x4 matrix

struct Axis {
    Vec m_origin;
    Vec m_z;
    Vec m_x;
};

// How one usage's placement is written.
enum class Form { ItemDefined, Mapped };

struct Link {
    bool m_parentFirst = false;  // the relationship names the parent's shape first
    bool m_itemsSwapped = false; // the axis placements in the other order than the shapes
    Form m_form = Form::ItemDefined;
    Axis m_child{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};  // in the child's shape
    Axis m_parent{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}; // in the parent's shape
};

Vec Normalised(Vec v)
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

Vec Cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The axis as a frame: its coordinates into those of the shape it is in.
Matrix Frame(const Axis& a)
{
    const Vec z = Normalised(a.m_z);
    const double d = a.m_x[0] * z[0] + a.m_x[1] * z[1] + a.m_x[2] * z[2];
    const Vec x = Normalised({a.m_x[0] - d * z[0], a.m_x[1] - d * z[1], a.m_x[2] - d * z[2]});
    const Vec y = Cross(z, x);
    return {x[0], y[0], z[0], a.m_origin[0], x[1], y[1], z[1], a.m_origin[1], x[2], y[2], z[2], a.m_origin[2]};
}

Matrix Multiply(const Matrix& a, const Matrix& b)
{
    Matrix r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double v = j == 3 ? a[static_cast<std::size_t>(i * 4 + 3)] : 0.0;
            for (int k = 0; k < 3; ++k) {
                v += a[static_cast<std::size_t>(i * 4 + k)] * b[static_cast<std::size_t>(k * 4 + j)];
            }
            r[static_cast<std::size_t>(i * 4 + j)] = v;
        }
    }
    return r;
}

// Of a rigid motion.
Matrix Inverse(const Matrix& m)
{
    Matrix r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[static_cast<std::size_t>(i * 4 + j)] = m[static_cast<std::size_t>(j * 4 + i)];
        }
    }
    for (int i = 0; i < 3; ++i) {
        r[static_cast<std::size_t>(i * 4 + 3)] =
            -(r[static_cast<std::size_t>(i * 4)] * m[3] + r[static_cast<std::size_t>(i * 4 + 1)] * m[7] +
              r[static_cast<std::size_t>(i * 4 + 2)] * m[11]);
    }
    return r;
}

const Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

std::string Text(const Matrix& m)
{
    std::string text;
    for (std::size_t i = 0; i < m.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.6g", i ? " " : "", std::fabs(m[i]) < 1e-12 ? 0.0 : m[i]);
        text += number;
    }
    return text;
}

// Each of `a` matched by one of `b`, within 1e-6.
bool SamePlacements(std::vector<Matrix> a, std::vector<Matrix> b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (const Matrix& m : a) {
        bool found = false;
        for (std::size_t k = 0; k < b.size() && !found; ++k) {
            bool close = true;
            for (std::size_t i = 0; i < 12; ++i) {
                close = close && std::fabs(m[i] - b[k][i]) <= 1e-6;
            }
            if (close) {
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(k));
                found = true;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

std::string Text(const std::vector<Matrix>& placements)
{
    std::string text;
    for (const Matrix& m : placements) {
        text += "\n  [" + Text(m) + "]";
    }
    return text;
}

// Writes the data section of a STEP file, entity ids given out in order;
// an id can be taken before its entity is written.
class Writer
{
public:
    int Take() { return m_next++; }
    int Add(const std::string& body) { return Put(Take(), body); }
    int Put(int id, const std::string& body)
    {
        m_entities[id] = body;
        return id;
    }
    std::string File() const
    {
        std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                           "FILE_NAME('placements.stp','2024-01-01T00:00:00',(''),(''),'','','');\n"
                           "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n";
        for (const auto& [id, body] : m_entities) {
            text += "#" + std::to_string(id) + "=" + body + ";\n";
        }
        return text + "ENDSEC;\nEND-ISO-10303-21;\n";
    }

private:
    int m_next = 1;
    std::map<int, std::string> m_entities;
};

std::string Ref(int id)
{
    return "#" + std::to_string(id);
}

std::string Numbers(const Vec& v)
{
    char text[128];
    std::snprintf(text, sizeof text, "(%.17g,%.17g,%.17g)", v[0], v[1], v[2]);
    return text;
}

// A chain of definitions: the top, any sub-assemblies, and a part, a box
// off its origin, each placed in the one before by its link.
class Fixture
{
public:
    explicit Fixture(const std::vector<Link>& links)
    {
        const int application = m_w.Add("APPLICATION_CONTEXT('automotive design')");
        m_w.Add("APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000," +
                Ref(application) + ")");
        m_productContext = m_w.Add("PRODUCT_CONTEXT(''," + Ref(application) + ",'mechanical')");
        m_definitionContext =
            m_w.Add("PRODUCT_DEFINITION_CONTEXT('part definition'," + Ref(application) + ",'design')");
        const int mm = m_w.Add("(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.))");
        const int radian = m_w.Add("(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.))");
        const int steradian = m_w.Add("(NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT())");
        const int uncertainty = m_w.Add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07)," + Ref(mm) +
                                        ",'distance_accuracy_value','')");
        m_context = m_w.Add("(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((" +
                            Ref(uncertainty) + ")) GLOBAL_UNIT_ASSIGNED_CONTEXT((" + Ref(mm) + "," + Ref(radian) + "," +
                            Ref(steradian) + ")) REPRESENTATION_CONTEXT('',''))");
        std::vector<Definition> chain;
        for (std::size_t level = 0; level <= links.size(); ++level) {
            chain.push_back(AddDefinition(level == 0              ? "top"
                                          : level == links.size() ? "box"
                                                                  : "sub" + std::to_string(level)));
        }
        Matrix whole = kIdentity;
        for (std::size_t k = 0; k < links.size(); ++k) {
            AddUsage(chain[k], chain[k + 1], links[k], static_cast<int>(k + 1));
            whole = Multiply(whole, Multiply(Frame(links[k].m_parent), Inverse(Frame(links[k].m_child))));
        }
        m_meant = whole;
        AddBox(chain.back());
        for (const Definition& d : chain) {
            std::string items;
            for (int item : d.m_items) {
                items += (items.empty() ? "" : ",") + Ref(item);
            }
            m_w.Put(d.m_shape, "SHAPE_REPRESENTATION('" + d.m_name + "',(" + items + ")," + Ref(m_context) + ")");
        }
    }

    std::string File() const { return m_w.File(); }
    // Where the box's coordinates land in the top's.
    const Matrix& Meant() const { return m_meant; }

private:
    struct Definition {
        std::string m_name;
        int m_definition = 0;
        int m_shape = 0; // taken; written last, with its items
        std::vector<int> m_items;
    };

    Definition AddDefinition(const std::string& name)
    {
        Definition d;
        d.m_name = name;
        const int product = m_w.Add("PRODUCT('" + name + "','" + name + "',''," + "(" + Ref(m_productContext) + "))");
        const int formation = m_w.Add("PRODUCT_DEFINITION_FORMATION('',''," + Ref(product) + ")");
        d.m_definition =
            m_w.Add("PRODUCT_DEFINITION('design',''," + Ref(formation) + "," + Ref(m_definitionContext) + ")");
        const int shape = m_w.Add("PRODUCT_DEFINITION_SHAPE('',''," + Ref(d.m_definition) + ")");
        d.m_shape = m_w.Take();
        m_w.Add("SHAPE_DEFINITION_REPRESENTATION(" + Ref(shape) + "," + Ref(d.m_shape) + ")");
        return d;
    }

    int AddAxis(const Axis& a)
    {
        const int origin = m_w.Add("CARTESIAN_POINT(''," + Numbers(a.m_origin) + ")");
        const int z = m_w.Add("DIRECTION(''," + Numbers(a.m_z) + ")");
        const int x = m_w.Add("DIRECTION(''," + Numbers(a.m_x) + ")");
        return m_w.Add("AXIS2_PLACEMENT_3D(''," + Ref(origin) + "," + Ref(z) + "," + Ref(x) + ")");
    }

    void AddUsage(Definition& parent, Definition& child, const Link& link, int number)
    {
        const int usage = m_w.Add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + std::to_string(number) + "','" + child.m_name +
                                  ":1',''," + Ref(parent.m_definition) + "," + Ref(child.m_definition) + ",$)");
        const int usageShape = m_w.Add("PRODUCT_DEFINITION_SHAPE('',''," + Ref(usage) + ")");
        const int rep1 = link.m_parentFirst ? parent.m_shape : child.m_shape;
        const int rep2 = link.m_parentFirst ? child.m_shape : parent.m_shape;
        int relation = 0;
        if (link.m_form == Form::Mapped) {
            const int childAxis = AddAxis(link.m_child);
            const int parentAxis = AddAxis(link.m_parent);
            child.m_items.push_back(childAxis);
            const int map = m_w.Add("REPRESENTATION_MAP(" + Ref(childAxis) + "," + Ref(child.m_shape) + ")");
            parent.m_items.push_back(m_w.Add("MAPPED_ITEM(''," + Ref(map) + "," + Ref(parentAxis) + ")"));
            relation = m_w.Add("SHAPE_REPRESENTATION_RELATIONSHIP('',''," + Ref(rep1) + "," + Ref(rep2) + ")");
        } else {
            const int childAxis = AddAxis(link.m_child);
            const int parentAxis = AddAxis(link.m_parent);
            child.m_items.push_back(childAxis);
            parent.m_items.push_back(parentAxis);
            // Item 1 belongs in representation 1 unless swapped.
            const bool parentItemFirst = link.m_parentFirst != link.m_itemsSwapped;
            const int item1 = parentItemFirst ? parentAxis : childAxis;
            const int item2 = parentItemFirst ? childAxis : parentAxis;
            const int transformation =
                m_w.Add("ITEM_DEFINED_TRANSFORMATION('',''," + Ref(item1) + "," + Ref(item2) + ")");
            relation = m_w.Add("(REPRESENTATION_RELATIONSHIP('',''," + Ref(rep1) + "," + Ref(rep2) +
                               ") REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" + Ref(transformation) +
                               ") SHAPE_REPRESENTATION_RELATIONSHIP())");
        }
        m_w.Add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(" + Ref(relation) + "," + Ref(usageShape) + ")");
    }

    // A 10 x 20 x 30 box from (1,2,3), as a faceted solid in a
    // representation of its own tied to the part's shape.
    void AddBox(Definition& part)
    {
        int corners[8];
        for (int k = 0; k < 8; ++k) {
            const Vec p = {k & 1 ? 11.0 : 1.0, k & 2 ? 22.0 : 2.0, k & 4 ? 33.0 : 3.0};
            corners[k] = m_w.Add("CARTESIAN_POINT(''," + Numbers(p) + ")");
        }
        static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                         {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        static const Vec kNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
        std::string faces;
        for (int f = 0; f < 6; ++f) {
            const int* face = kFaces[f];
            const int loop = m_w.Add("POLY_LOOP('',(" + Ref(corners[face[0]]) + "," + Ref(corners[face[1]]) + "," +
                                     Ref(corners[face[2]]) + "," + Ref(corners[face[3]]) + "))");
            const int bound = m_w.Add("FACE_OUTER_BOUND(''," + Ref(loop) + ",.T.)");
            const int normal = m_w.Add("DIRECTION(''," + Numbers(kNormals[f]) + ")");
            const int axis = m_w.Add("AXIS2_PLACEMENT_3D(''," + Ref(corners[face[0]]) + "," + Ref(normal) + ",$)");
            const int plane = m_w.Add("PLANE(''," + Ref(axis) + ")");
            faces += (faces.empty() ? "" : ",") +
                     Ref(m_w.Add("FACE_SURFACE('',(" + Ref(bound) + ")," + Ref(plane) + ",.T.)"));
        }
        const int shell = m_w.Add("CLOSED_SHELL('',(" + faces + "))");
        const int solid = m_w.Add("FACETED_BREP('box'," + Ref(shell) + ")");
        const int brep =
            m_w.Add("FACETED_BREP_SHAPE_REPRESENTATION('box',(" + Ref(solid) + ")," + Ref(m_context) + ")");
        m_w.Add("SHAPE_REPRESENTATION_RELATIONSHIP('',''," + Ref(part.m_shape) + "," + Ref(brep) + ")");
    }

    Writer m_w;
    int m_productContext = 0;
    int m_definitionContext = 0;
    int m_context = 0;
    Matrix m_meant = kIdentity;
};

// The placement of every part instance in the whole, from info's tree.
void LeavesOf(const nlohmann::json& nodes, const Matrix& above, std::vector<Matrix>& out)
{
    for (const nlohmann::json& node : nodes) {
        Matrix m{};
        for (std::size_t i = 0; i < 12; ++i) {
            m[i] = node.at("transform").at(i).get<double>();
        }
        const Matrix whole = Multiply(above, m);
        if (node.value("kind", "") == "part") {
            out.push_back(whole);
        } else if (node.contains("children")) {
            LeavesOf(node["children"], whole, out);
        }
    }
}

// Where the outside reader's reading parts from what the file means.
enum class Outside {
    Agrees,
    // The child's axis placement is turned: the reader takes
    // inverse(child) * parent, where the transformation means
    // parent * inverse(child), which carries the child's axis onto the
    // parent's.
    TurnsTheOtherWay,
    // It reads no placement from a mapped item and leaves the part where
    // its own coordinates put it.
    LeavesMappedItemsOut,
};

struct PlacementCase {
    std::string m_name;
    std::vector<Link> m_links;
    Outside m_outside = Outside::Agrees;
};

Link Made(bool parentFirst, bool itemsSwapped, bool turned, Form form = Form::ItemDefined)
{
    Link link;
    link.m_parentFirst = parentFirst;
    link.m_itemsSwapped = itemsSwapped;
    link.m_form = form;
    link.m_parent = {{100, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    if (turned) {
        // Turned about a slanted axis.
        link.m_parent = {{100, -40, 25}, {1, 1, 1}, {1, -1, 0}};
    }
    return link;
}

std::vector<PlacementCase> Cases()
{
    std::vector<PlacementCase> cases;
    for (const bool turned : {false, true}) {
        for (const bool parentFirst : {false, true}) {
            for (const bool swapped : {false, true}) {
                std::string name = std::string(parentFirst ? "parent first" : "child first") +
                                   (swapped ? ", items swapped" : ", items in order") +
                                   (turned ? ", turned" : ", moved");
                cases.push_back({name, {Made(parentFirst, swapped, turned)}});
            }
        }
    }
    Link second = Made(false, true, true);
    second.m_parent = {{-7, 3, 60}, {0, -1, 0}, {0, 0, 1}};
    cases.push_back({"nested: parent first above, items swapped below", {Made(true, false, true), second}});
    Link both = second;
    both.m_parentFirst = true;
    cases.push_back({"nested: both reversals at both levels", {Made(true, true, true), both}});
    cases.push_back({"mapped item", {Made(false, false, true, Form::Mapped)}, Outside::LeavesMappedItemsOut});
    for (const bool reversed : {false, true}) {
        Link link = Made(reversed, reversed, true);
        link.m_child = {{5, 0, -2}, {0, 1, 0}, {0, 0, 1}};
        cases.push_back({reversed ? "child's axis turned, both reversals" : "child's axis turned",
                         {link},
                         Outside::TurnsTheOtherWay});
    }
    return cases;
}

class OcctPlacement : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream)); }
};

TEST_F(OcctPlacement, InfoAndSplitPlaceEveryPartAsTheOutsideReaderDoes)
{
    for (const PlacementCase& c : Cases()) {
        SCOPED_TRACE(c.m_name);
        ZEMBTempDir work;
        const Fixture fixture(c.m_links);
        const std::string source = work.AddFile("placements.stp", fixture.File());

        AsmrepRun info = RunProgram({ASMREP_PATH, "info", "--json", source});
        ASSERT_EQ(info.m_exitStatus, 0) << info.Describe() << "\n" << info.m_stderr;
        EXPECT_EQ(info.m_stderr, "");
        std::vector<Matrix> ours;
        LeavesOf(nlohmann::json::parse(info.m_stdout).at("tree"), kIdentity, ours);

        OcctStepModel reader;
        std::string error;
        ASSERT_TRUE(reader.Read(source, error)) << error;
        const std::vector<Matrix> theirs = reader.LeafPlacements();
        EXPECT_TRUE(SamePlacements(ours, {fixture.Meant()}))
            << "asmrep:" << Text(ours) << "\nmeant:\n  [" << Text(fixture.Meant()) << "]";
        if (c.m_outside != Outside::Agrees) {
            const Link& link = c.m_links.front();
            const Matrix otherWay = c.m_outside == Outside::TurnsTheOtherWay
                                        ? Multiply(Inverse(Frame(link.m_child)), Frame(link.m_parent))
                                        : kIdentity;
            EXPECT_TRUE(SamePlacements(theirs, {otherWay})) << "Open CASCADE:" << Text(theirs);
        } else {
            EXPECT_TRUE(SamePlacements(ours, theirs)) << "asmrep:" << Text(ours) << "\nOpen CASCADE:" << Text(theirs);
        }

        const std::string out = work.Path() + "/split";
        AsmrepRun split = RunProgram({ASMREP_PATH, "split", source, out});
        ASSERT_EQ(split.m_exitStatus, 0) << split.Describe() << "\n" << split.m_stderr;
        OcctStepModel written;
        ASSERT_TRUE(written.Read(out + "/placements.stp", error)) << error;
        // The split states each placement with the child's axis at its
        // origin, which every reading takes the same way.
        EXPECT_TRUE(SamePlacements(written.LeafPlacements(), {fixture.Meant()}))
            << "split:" << Text(written.LeafPlacements());
        if (c.m_outside == Outside::Agrees) {
            const ShapeFigures whole = reader.Whole();
            ASSERT_EQ(whole.m_solids.size(), 1u);
            for (const std::string& line : CompareFigures(whole, written.Whole())) {
                ADD_FAILURE() << "split: " << line;
            }
        }
    }
}

} // namespace
