// Parts of the same geometry: a plate with a hole written as copies that
// must fall together (renamed, colours in another order, entities in
// another order, noise far below the tolerance, numbers on either side of
// a grid line) and near-copies that must not (the hole moved, mirrored,
// scaled), each beside the original in one file; and the counterparts that
// dedupe redirects to.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "StepFile.h"
#include "StepIdenticalParts.h"
#include "StepProductStructure.h"
#include "StepTestSupport.h"

namespace
{

struct Plate {
    std::string m_name = "plate";
    double m_corners[4][2] = {{0, 0}, {40, 0}, {40, 20}, {0, 20}};
    double m_hole[2] = {10, 10};
    double m_radius = 2.5000005; // on a line of the 1e-6 grid
    bool m_coloursSwapped = false;
    bool m_reversed = false; // entities written last first
    std::function<std::string(double)> m_number = [](double x) {
        char text[64];
        std::snprintf(text, sizeof text, "%.10g", x);
        std::string s = text;
        if (s.find_first_of(".eE") == std::string::npos)
            s += ".";
        return s;
    };
};

// The entities of one part, with @n naming its own n-th entity.
std::vector<std::string> PlateEntities(const Plate& p)
{
    auto n = p.m_number;
    std::vector<std::string> e = {
        "PRODUCT('" + p.m_name + "','" + p.m_name + "','',(#2))",
        "PRODUCT_DEFINITION_FORMATION('','',@0)",
        "PRODUCT_DEFINITION('design','',@1,#3)",
        "PRODUCT_DEFINITION_SHAPE('','',@2)",
        "SHAPE_DEFINITION_REPRESENTATION(@3,@5)",
        "SHAPE_REPRESENTATION('" + p.m_name + "',(@6,@7),#5)",
        "POLYLINE('edge',(@8,@9,@10,@11,@8))",
        "CIRCLE('hole',@12," + n(p.m_radius) + ")",
    };
    for (const auto& c : p.m_corners)
        e.push_back("CARTESIAN_POINT('" + p.m_name + "',(" + n(c[0]) + "," + n(c[1]) + "," + n(0) + "))");
    e.push_back("AXIS2_PLACEMENT_3D('',@13,@14,@15)");
    e.push_back("CARTESIAN_POINT('',(" + n(p.m_hole[0]) + "," + n(p.m_hole[1]) + "," + n(0) + "))");
    e.push_back("DIRECTION('',(" + n(0) + "," + n(0) + "," + n(1) + "))");
    e.push_back("DIRECTION('',(" + n(1) + "," + n(0) + "," + n(0) + "))");
    // Presentation: a colour for each item.
    const std::string red = "COLOUR_RGB('red',1.,0.,0.)", blue = "COLOUR_RGB('blue',0.,0.,1.)";
    e.push_back(p.m_coloursSwapped ? blue : red); // @16
    e.push_back(p.m_coloursSwapped ? red : blue); // @17
    e.push_back(std::string("STYLED_ITEM('',(@") + (p.m_coloursSwapped ? "17" : "16") + "),@6)");
    e.push_back(std::string("STYLED_ITEM('',(@") + (p.m_coloursSwapped ? "16" : "17") + "),@7)");
    return e;
}

std::string PlateFile(const std::vector<Plate>& plates)
{
    std::string data = "#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                       "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                       "#4=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
                       "#5=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#4))"
                       "REPRESENTATION_CONTEXT('',''));\n";
    std::uint64_t base = 100;
    for (const Plate& plate : plates) {
        std::vector<std::string> entities = PlateEntities(plate);
        const std::size_t count = entities.size();
        // Ids in the other order: the k-th entity gets the (count-1-k)-th id.
        auto idOf = [&](std::size_t k) { return base + (plate.m_reversed ? count - 1 - k : k); };
        std::vector<std::string> lines(count);
        for (std::size_t k = 0; k < count; ++k) {
            std::string text = entities[k];
            for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
                std::size_t end = at + 1;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                    ++end;
                const std::size_t local = std::stoul(text.substr(at + 1, end - at - 1));
                text.replace(at, end - at, "#" + std::to_string(idOf(local)));
            }
            lines[idOf(k) - base] = "#" + std::to_string(idOf(k)) + "=" + text + ";\n";
        }
        for (const std::string& line : lines)
            data += line;
        base += 100;
    }
    return steptest::wrapData(data);
}

struct Row {
    const char* m_name;
    std::function<void(Plate&)> m_change;
    bool m_same;
};

const Row kRows[] = {
    {"renamed", [](Plate& p) { p.m_name = "another name"; }, true},
    {"colours in another order", [](Plate& p) { p.m_coloursSwapped = true; }, true},
    {"entities in another order", [](Plate& p) { p.m_reversed = true; }, true},
    {"1e-17 noise",
     [](Plate& p) {
         p.m_number = [](double x) {
             char text[64];
             std::snprintf(text, sizeof text, "%.17E", x + (x == 0 ? 1e-17 : x * 1e-17));
             return std::string(text);
         };
     },
     true},
    {"radius across a grid line", [](Plate& p) { p.m_radius = 2.50000050001; }, true},
    {"hole moved by a third of the tolerance", [](Plate& p) { p.m_hole[0] += 0.33e-6; }, true},
    {"hole moved by 0.1 mm", [](Plate& p) { p.m_hole[0] += 0.1; }, false},
    {"hole moved by 3 tolerances", [](Plate& p) { p.m_hole[0] += 3e-6; }, false},
    {"mirrored",
     [](Plate& p) {
         for (auto& c : p.m_corners)
             c[0] = -c[0];
         p.m_hole[0] = -p.m_hole[0];
     },
     false},
    {"scaled by 1.001",
     [](Plate& p) {
         for (auto& c : p.m_corners) {
             c[0] *= 1.001;
             c[1] *= 1.001;
         }
         p.m_hole[0] *= 1.001;
         p.m_hole[1] *= 1.001;
         p.m_radius *= 1.001;
     },
     false},
};

struct Opened {
    StepFile m_file;
    StepProductStructure m_structure;
};

std::vector<StepShapePart> PartsOf(const Opened& opened)
{
    std::vector<StepShapePart> parts;
    for (const StepDefinition& d : opened.m_structure.definitions())
        parts.push_back({&opened.m_file, &opened.m_structure, d.m_entityId});
    return parts;
}

Opened Open(const std::vector<Plate>& plates)
{
    StepResult<StepFile> file = StepFile::fromMemory("plates.stp", PlateFile(plates));
    EXPECT_TRUE(file) << (file ? "" : file.error().message());
    StepResult<StepProductStructure> structure = StepProductStructure::build(file.value());
    EXPECT_TRUE(structure);
    return {std::move(file.value()), std::move(structure.value())};
}

TEST(StepIdenticalParts, CopiesGroupAndNearCopiesDoNot)
{
    for (const Row& row : kRows) {
        Plate changed;
        row.m_change(changed);
        const Opened opened = Open({Plate(), changed});
        const std::vector<int> groups = stepIdenticalParts(PartsOf(opened));
        ASSERT_EQ(groups.size(), 2u) << row.m_name;
        EXPECT_EQ(groups[0], 0) << row.m_name;
        EXPECT_EQ(groups[1], row.m_same ? 0 : 1) << row.m_name;
        // The other way round as well: which part comes first makes no
        // difference.
        const Opened reversed = Open({changed, Plate()});
        const std::vector<int> other = stepIdenticalParts(PartsOf(reversed));
        EXPECT_EQ(other[1], row.m_same ? 0 : 1) << row.m_name << " (the changed part first)";
    }
}

TEST(StepIdenticalParts, AllRowsInOneFileMakeOneGroupOfCopies)
{
    std::vector<Plate> plates{Plate()};
    for (const Row& row : kRows) {
        plates.emplace_back();
        row.m_change(plates.back());
    }
    const Opened opened = Open(plates);
    const std::vector<int> groups = stepIdenticalParts(PartsOf(opened));
    ASSERT_EQ(groups.size(), plates.size());
    for (std::size_t k = 0; k < std::size(kRows); ++k) {
        if (kRows[k].m_same)
            EXPECT_EQ(groups[k + 1], groups[0]) << kRows[k].m_name;
        else
            EXPECT_NE(groups[k + 1], groups[0]) << kRows[k].m_name;
    }
}

TEST(StepIdenticalParts, ATighterToleranceSeparatesWhatALooserOneJoins)
{
    Plate moved;
    moved.m_hole[0] += 0.05;
    const Opened opened = Open({Plate(), moved});
    StepShapeOptions loose;
    loose.m_tolerance = 0.1;
    EXPECT_EQ(stepIdenticalParts(PartsOf(opened), loose), (std::vector<int>{0, 0}));
    EXPECT_EQ(stepIdenticalParts(PartsOf(opened)), (std::vector<int>{0, 1}));
}

TEST(StepIdenticalParts, APartWithoutGeometryIsLikeNoOther)
{
    const std::string data = "#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                             "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                             "#10=PRODUCT('a','a','',(#2));\n#11=PRODUCT_DEFINITION_FORMATION('','',#10);\n"
                             "#12=PRODUCT_DEFINITION('design','',#11,#3);\n"
                             "#20=PRODUCT('b','b','',(#2));\n#21=PRODUCT_DEFINITION_FORMATION('','',#20);\n"
                             "#22=PRODUCT_DEFINITION('design','',#21,#3);\n";
    StepResult<StepFile> file = StepFile::fromMemory("bare.stp", steptest::wrapData(data));
    ASSERT_TRUE(file);
    StepResult<StepProductStructure> structure = StepProductStructure::build(file.value());
    ASSERT_TRUE(structure);
    const std::vector<int> groups =
        stepIdenticalParts({{&file.value(), &structure.value(), 12}, {&file.value(), &structure.value(), 22}});
    EXPECT_EQ(groups, (std::vector<int>{-1, -1}));
}

TEST(StepIdenticalParts, CounterpartsPairEachEntityOfTheCopyWithTheOriginals)
{
    Plate copy;
    copy.m_reversed = true;
    copy.m_radius = 2.50000050001;
    const Opened opened = Open({Plate(), copy});
    const std::vector<StepShapePart> parts = PartsOf(opened);
    const auto pairs = stepShapeCounterparts(parts[1], parts[0]);
    // The copy's ids run backwards from #219: its representation (@5) is
    // #214, its circle (@7) #212, the hole's centre (@13) #206.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{206, 113}, {212, 107}, {214, 105}};
    for (const auto& pair : expected)
        EXPECT_NE(std::find(pairs.begin(), pairs.end(), pair), pairs.end()) << pair.first << " -> " << pair.second;
    // The context and unit both parts share stay themselves.
    for (const auto& pair : pairs) {
        if (pair.first < 100) {
            EXPECT_EQ(pair.second, pair.first);
        } else {
            EXPECT_GE(pair.first, 200u);
            EXPECT_LT(pair.second, 200u);
        }
    }
}

} // namespace
