#include <StepFile.h>
#include <StepPartWriter.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace
{

// An assembly #12 of parts A (#22) and B (#42), each with a shape
// representation linked to a solid; presentation entities that mix them.
const std::string kTwoParts =
    "#1=APPLICATION_CONTEXT('automotive design');\n"
    "#2=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#1);\n"
    "#3=PRODUCT_CONTEXT('',#1,'mechanical');\n"
    "#4=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
    "#5=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );\n"
    "#6=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#5)) REPRESENTATION_CONTEXT('','3D') );\n"
    "#10=PRODUCT('asm','Assembly','',(#3));\n"
    "#11=PRODUCT_DEFINITION_FORMATION('','',#10);\n"
    "#12=PRODUCT_DEFINITION('design','',#11,#4);\n"
    "#13=PRODUCT_DEFINITION_SHAPE('','',#12);\n"
    "#14=SHAPE_REPRESENTATION('',(#15),#6);\n"
    "#15=AXIS2_PLACEMENT_3D('',#16,$,$);\n"
    "#16=CARTESIAN_POINT('',(0.,0.,0.));\n"
    "#17=SHAPE_DEFINITION_REPRESENTATION(#13,#14);\n"
    "#18=AXIS2_PLACEMENT_3D('',#19,$,$);\n"
    "#19=CARTESIAN_POINT('',(100.,0.,0.));\n"
    "#20=PRODUCT('a','Part A','',(#3));\n"
    "#21=PRODUCT_DEFINITION_FORMATION('','',#20);\n"
    "#22=PRODUCT_DEFINITION('design','',#21,#4);\n"
    "#23=PRODUCT_DEFINITION_SHAPE('','',#22);\n"
    "#24=SHAPE_REPRESENTATION('',(#25),#6);\n"
    "#25=AXIS2_PLACEMENT_3D('',#26,$,$);\n"
    // Text that looks like references, in a string and in a comment.
    "#26=CARTESIAN_POINT('#24 ''#25''', /* see #99 */ (0.,0.,0.));\n"
    "#27=SHAPE_DEFINITION_REPRESENTATION(#23,#24);\n"
    "#28=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#29),#6);\n"
    "#29=MANIFOLD_SOLID_BREP('solid A',#30);\n"
    "#30=CLOSED_SHELL('',());\n"
    "#31=SHAPE_REPRESENTATION_RELATIONSHIP('','',#24,#28);\n"
    "#40=PRODUCT('b','Part B','',(#3));\n"
    "#41=PRODUCT_DEFINITION_FORMATION('','',#40);\n"
    "#42=PRODUCT_DEFINITION('design','',#41,#4);\n"
    "#43=PRODUCT_DEFINITION_SHAPE('','',#42);\n"
    "#44=SHAPE_REPRESENTATION('',(#45),#6);\n"
    "#45=AXIS2_PLACEMENT_3D('',#46,$,$);\n"
    "#46=CARTESIAN_POINT('',(0.,0.,0.));\n"
    "#47=SHAPE_DEFINITION_REPRESENTATION(#43,#44);\n"
    "#48=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#49),#6);\n"
    "#49=MANIFOLD_SOLID_BREP('solid B',#50);\n"
    "#50=CLOSED_SHELL('',());\n"
    "#51=SHAPE_REPRESENTATION_RELATIONSHIP('','',#44,#48);\n"
    "#60=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','a','',#12,#22,$);\n"
    "#61=PRODUCT_DEFINITION_SHAPE('','',#60);\n"
    "#62=ITEM_DEFINED_TRANSFORMATION('','',#25,#15);\n"
    "#63=( REPRESENTATION_RELATIONSHIP('','',#24,#14) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#62) "
    "SHAPE_REPRESENTATION_RELATIONSHIP() );\n"
    "#64=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#63,#61);\n"
    "#70=NEXT_ASSEMBLY_USAGE_OCCURRENCE('2','b','',#12,#42,$);\n"
    "#71=PRODUCT_DEFINITION_SHAPE('','',#70);\n"
    "#72=ITEM_DEFINED_TRANSFORMATION('','',#45,#18);\n"
    "#73=( REPRESENTATION_RELATIONSHIP('','',#44,#14) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#72) "
    "SHAPE_REPRESENTATION_RELATIONSHIP() );\n"
    "#74=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#73,#71);\n"
    // A style shared by both parts' styled items.
    "#80=COLOUR_RGB('',1.,0.,0.);\n"
    "#81=STYLED_ITEM('',(#82),#49);\n"
    "#82=PRESENTATION_STYLE_ASSIGNMENT((#83));\n"
    "#83=SURFACE_STYLE_USAGE(.BOTH.,#84);\n"
    "#84=SURFACE_SIDE_STYLE('',(#85));\n"
    "#85=SURFACE_STYLE_FILL_AREA(#86);\n"
    "#86=FILL_AREA_STYLE('',(#87));\n"
    "#87=FILL_AREA_STYLE_COLOUR('',#80);\n"
    "#88=STYLED_ITEM('',(#82),#29);\n"
    "#89=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('only B',(#81),#6);\n"
    "#90=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('both',(#88,#81),#6);\n"
    "#91=PRESENTATION_LAYER_ASSIGNMENT('layer 1','',(#29,#49 , /* A */ #88));\n"
    "#92=PRESENTATION_LAYER_ASSIGNMENT('layer B','',(#49));\n"
    "#93=PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(#20,#40,#10));\n"
    // Overrides B's styled item on A's solid: it would drag B's solid in.
    "#94=OVER_RIDING_STYLED_ITEM('',(#82),#29,#81);\n";

// Filled by load() in the order of the fields, since the structure is built from the file and the
// writer from both. The members are destroyed in the reverse order, so the writer goes first and
// the file last; keep that order when adding a field.
struct Source {
    std::optional<StepFile> m_file;
    std::optional<StepProductStructure> m_structure;
    std::optional<StepPartWriter> m_writer;
};

::testing::AssertionResult load(const std::string& data, Source& s)
{
    auto file = StepFile::fromMemory("two.stp", steptest::wrapData(data));
    if (!file)
        return ::testing::AssertionFailure() << file.error().message();
    s.m_file.emplace(std::move(file).value());
    auto ps = StepProductStructure::build(*s.m_file);
    if (!ps)
        return ::testing::AssertionFailure() << ps.error().message();
    s.m_structure.emplace(std::move(ps).value());
    auto writer = StepPartWriter::create(*s.m_file, *s.m_structure);
    if (!writer)
        return ::testing::AssertionFailure() << writer.error().message();
    s.m_writer.emplace(std::move(writer).value());
    return ::testing::AssertionSuccess();
}

// The written file, indexed, with its entities by type name.
struct Written {
    std::string m_text;
    std::optional<StepFile> m_file;
    std::multimap<std::string, std::uint64_t> m_byType;

    // The type name has to match exactly, so counting STYLED_ITEM leaves out
    // OVER_RIDING_STYLED_ITEM.
    std::size_t count(const std::string& type) const { return m_byType.count(type); }
    // Returns 0 for a type that is not there. With several entities of one type the multimap does
    // not promise which of them it finds, so use this for types known to occur once.
    std::uint64_t idOf(const std::string& type) const
    {
        auto it = m_byType.find(type);
        return it == m_byType.end() ? 0 : it->second;
    }
    std::string line(std::uint64_t id) const { return m_file->entityText(id); }
    // Entity whose text contains needle, 0 when none.
    std::uint64_t find(const std::string& needle) const
    {
        std::uint64_t found = 0;
        m_file->forEachEntity([&](std::uint64_t id, std::uint32_t) {
            if (m_file->entityText(id).find(needle) != std::string::npos)
                found = id;
            // Returning false ends the walk, so the first match in walking order wins and later
            // ones are not looked at.
            return found == 0;
        });
        return found;
    }
};

::testing::AssertionResult writePart(Source& s, std::uint64_t pd, Written& w)
{
    StepPartWriteOptions options;
    options.m_fileName = u"part.stp";
    auto text = s.m_writer->write(pd, options);
    if (!text)
        return ::testing::AssertionFailure() << text.error().message();
    w.m_text = text.value();
    // Reading the output back is a check in itself: text the reader rejects fails here, with the
    // whole text in the message.
    auto file = StepFile::fromMemory("part.stp", w.m_text);
    if (!file)
        return ::testing::AssertionFailure() << file.error().message() << "\n" << w.m_text;
    w.m_file.emplace(std::move(file).value());
    // w has to be a fresh object: m_byType is only added to, so entities of an earlier write would
    // stay in the index and spoil the counts.
    w.m_file->forEachEntity([&](std::uint64_t id, std::uint32_t type) {
        w.m_byType.emplace(w.m_file->type(type).m_name, id);
        return true;
    });
    return ::testing::AssertionSuccess();
}

std::string ref(std::uint64_t id)
{
    return "#" + std::to_string(id);
}

TEST(StepPartWriter, PartHoldsItsChainShapeAndPresentationOnly)
{
    Source s;
    ASSERT_TRUE(load(kTwoParts, s));
    Written a;
    ASSERT_TRUE(writePart(s, 22, a));
    auto ps = StepProductStructure::build(*a.m_file);
    ASSERT_TRUE(ps) << ps.error().message();
    ASSERT_EQ(ps.value().products().size(), 1u);
    EXPECT_EQ(ps.value().products()[0].m_name, u"Part A");
    ASSERT_EQ(ps.value().definitions().size(), 1u);
    EXPECT_TRUE(ps.value().usages().empty());
    EXPECT_EQ(ps.value().definitions()[0].m_lengthUnit.m_name, "millimetre");
    EXPECT_EQ(ps.value().definitions()[0].m_shapeRepresentations.size(), 1u);

    // Contexts 1-6, A's chain and shapes 20-31, the style 80, 82-88, and the
    // presentation entities cut to A: 90, 91, 93.
    EXPECT_EQ(a.m_file->entityCount(), 29u);
    // 6 + 12 + 8 + 3 = 29; the writer's own count has to agree with what the reader finds in the
    // text.
    EXPECT_EQ(s.m_writer->lastEntityCount(), 29u);
    EXPECT_EQ(a.count("MANIFOLD_SOLID_BREP"), 1u);
    EXPECT_NE(a.find("'solid A'"), 0u);
    EXPECT_EQ(a.find("'solid B'"), 0u);
    // Of the shape relationships in the source only #31, which leads from #24 to the shape holding
    // A's solid, remains; #63 and #73 tie a part to the assembly and #51 is B's.
    EXPECT_EQ(a.count("SHAPE_REPRESENTATION_RELATIONSHIP"), 1u);
    EXPECT_EQ(a.count("ADVANCED_BREP_SHAPE_REPRESENTATION"), 1u);
    // Nothing refers to #2; it is #2 that refers to #1. Following references outward from the part
    // would miss it, so it has to be picked up from the context it points at.
    EXPECT_EQ(a.count("APPLICATION_PROTOCOL_DEFINITION"), 1u);
    EXPECT_EQ(a.count("STYLED_ITEM"), 1u);
    EXPECT_EQ(a.count("OVER_RIDING_STYLED_ITEM"), 0u);
    EXPECT_EQ(a.count("ITEM_DEFINED_TRANSFORMATION"), 0u);
    EXPECT_EQ(a.count("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION"), 0u);
    EXPECT_EQ(a.m_text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos);
    // Searched in the raw text, which also catches the name as one part of a complex instance such
    // as #63.
    EXPECT_EQ(a.m_text.find("REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION"), std::string::npos);
    EXPECT_NE(a.m_text.find("FILE_NAME('part.stp',"), std::string::npos);
    EXPECT_NE(a.m_text.find("FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));"), std::string::npos);
}

// List-valued entities can name items of several parts. Such a list keeps the members that are in
// the written part, and the entity disappears once no member is left.
TEST(StepPartWriter, ListsAreCutToThePartAndEmptiedOnesDropped)
{
    Source s;
    ASSERT_TRUE(load(kTwoParts, s));
    Written a, b;
    ASSERT_TRUE(writePart(s, 22, a));
    ASSERT_TRUE(writePart(s, 42, b));

    const std::uint64_t solidA = a.idOf("MANIFOLD_SOLID_BREP");
    const std::uint64_t styledA = a.idOf("STYLED_ITEM");
    const std::uint64_t contextA = a.find("GEOMETRIC_REPRESENTATION_CONTEXT");
    // Other parameters and the spacing of the kept members stay as written.
    EXPECT_EQ(a.line(a.find("'layer 1'")), ref(a.find("'layer 1'")) + "=PRESENTATION_LAYER_ASSIGNMENT('layer 1',''," +
                                               "(" + ref(solidA) + ", /* A */ " + ref(styledA) + "));");
    // #92 lists B's solid alone, so for A its list would be empty and the whole layer is left out.
    EXPECT_EQ(a.find("'layer B'"), 0u);
    EXPECT_EQ(a.line(a.find("'both'")), ref(a.find("'both'")) +
                                            "=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('both',(" +
                                            ref(styledA) + ")," + ref(contextA) + ");");
    EXPECT_EQ(a.find("'only B'"), 0u);
    EXPECT_EQ(a.line(a.find("PRODUCT_RELATED_PRODUCT_CATEGORY")), ref(a.find("PRODUCT_RELATED_PRODUCT_CATEGORY")) +
                                                                      "=PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(" +
                                                                      ref(a.idOf("PRODUCT")) + "));");

    const std::uint64_t solidB = b.idOf("MANIFOLD_SOLID_BREP");
    EXPECT_EQ(b.line(b.find("'layer 1'")),
              ref(b.find("'layer 1'")) + "=PRESENTATION_LAYER_ASSIGNMENT('layer 1','',(" + ref(solidB) + " ));");
    EXPECT_NE(b.find("'layer B'"), 0u);
    EXPECT_NE(b.find("'only B'"), 0u);
    EXPECT_NE(b.find("'both'"), 0u);
    EXPECT_EQ(b.count("STYLED_ITEM"), 1u);
    // B's styled item is the one A's over-riding item points at; it is B's.
    EXPECT_EQ(b.count("OVER_RIDING_STYLED_ITEM"), 0u);
    EXPECT_EQ(b.find("'solid A'"), 0u);
}

// One presentation for the whole file in the assembly's own context, as
// many systems write it, holding a styled item of each part and a face
// colour of A that overrides A's solid colour.
TEST(StepPartWriter, PresentationInTheAssemblysContextComesWithEachPart)
{
    std::string data = kTwoParts;
    const std::string assemblyShape = "#14=SHAPE_REPRESENTATION('',(#15),#6);";
    ASSERT_NE(data.find(assemblyShape), std::string::npos);
    data.replace(data.find(assemblyShape), assemblyShape.size(), "#14=SHAPE_REPRESENTATION('',(#15),#7);");
    data += "#7=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#8)) "
            "REPRESENTATION_CONTEXT('','assembly') );\n"
            "#8=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );\n"
            "#95=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('one for all',(#81,#88,#96),#7);\n"
            "#96=OVER_RIDING_STYLED_ITEM('face of A',(#82),#30,#88);\n";
    Source s;
    ASSERT_TRUE(load(data, s));
    Written a, b;
    ASSERT_TRUE(writePart(s, 22, a));
    ASSERT_TRUE(writePart(s, 42, b));

    const std::uint64_t all = a.find("'one for all'");
    ASSERT_NE(all, 0u) << a.m_text;
    const std::uint64_t context = a.find("'assembly'");
    EXPECT_EQ(a.line(all), ref(all) + "=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('one for all',(" +
                               ref(a.idOf("STYLED_ITEM")) + "," + ref(a.find("'face of A'")) + ")," + ref(context) +
                               ");");
    EXPECT_EQ(a.count("OVER_RIDING_STYLED_ITEM"), 1u);
    EXPECT_EQ(a.find("'solid B'"), 0u);
    EXPECT_EQ(a.find("'Assembly'"), 0u);
    EXPECT_EQ(a.count("SHAPE_REPRESENTATION"), 1u);

    const std::uint64_t allB = b.find("'one for all'");
    ASSERT_NE(allB, 0u) << b.m_text;
    EXPECT_EQ(b.line(allB), ref(allB) + "=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('one for all',(" +
                                ref(b.idOf("STYLED_ITEM")) + ")," + ref(b.find("'assembly'")) + ");");
    EXPECT_EQ(b.count("OVER_RIDING_STYLED_ITEM"), 0u);
    EXPECT_EQ(b.find("'solid A'"), 0u);
}

// A '#' followed by digits is a reference only outside strings and comments. Rewriting the text
// blindly would change the name '#24 ''#25''' and the #99 in the comment, which names no entity.
TEST(StepPartWriter, RenumbersOnlyReferencesAndInSourceOrder)
{
    Source s;
    ASSERT_TRUE(load(kTwoParts, s));
    Written a;
    ASSERT_TRUE(writePart(s, 22, a));
    // Source order: 1-6 keep their numbers, then 20.. become 7.., so the
    // point #26 is #13 and the axis #25 is #12.
    EXPECT_EQ(a.line(13), "#13=CARTESIAN_POINT('#24 ''#25''', /* see #99 */ (0.,0.,0.));");
    EXPECT_EQ(a.line(12), "#12=AXIS2_PLACEMENT_3D('',#13,$,$);");
    EXPECT_EQ(a.line(2), "#2=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#1);");
    EXPECT_EQ(a.line(6), "#6=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#5)) "
                         "REPRESENTATION_CONTEXT('','3D') );");
}

// One writer serves all three writes, with B in between. Equal text for the first and the third
// shows that neither the selection nor the numbering of an earlier write leaks into a later one;
// the comparison covers the header as well.
TEST(StepPartWriter, WritesAreIndependentOfEachOther)
{
    Source s;
    ASSERT_TRUE(load(kTwoParts, s));
    Written first, other, again;
    ASSERT_TRUE(writePart(s, 22, first));
    ASSERT_TRUE(writePart(s, 42, other));
    ASSERT_TRUE(writePart(s, 22, again));
    EXPECT_EQ(first.m_text, again.m_text);
    EXPECT_NE(first.m_text, other.m_text);
}

// The assembly is written as a product of its own with shape #14. The usages and transformed
// relationships that tie the parts to it are not followed, as that would bring both solids in.
TEST(StepPartWriter, AssemblyDefinitionKeepsOnlyItsOwnShape)
{
    Source s;
    ASSERT_TRUE(load(kTwoParts, s));
    Written asm_;
    ASSERT_TRUE(writePart(s, 12, asm_));
    auto ps = StepProductStructure::build(*asm_.m_file);
    ASSERT_TRUE(ps) << ps.error().message();
    ASSERT_EQ(ps.value().products().size(), 1u);
    EXPECT_EQ(ps.value().products()[0].m_name, u"Assembly");
    EXPECT_EQ(asm_.count("MANIFOLD_SOLID_BREP"), 0u);
    EXPECT_EQ(asm_.m_text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos);
    EXPECT_EQ(asm_.m_text.find("ITEM_DEFINED_TRANSFORMATION"), std::string::npos);
}

TEST(StepPartWriter, RefusesWhatIsNotADefinitionOrIsIncomplete)
{
    // An empty m_reasonHas marks the row in which the write has to succeed; in the others it is a
    // piece of the expected reason.
    struct Row {
        const char* m_row;
        std::string m_data;
        std::uint64_t m_pd;
        const char* m_reasonHas;
    };
    // The edits rely on exact lengths. The 10 characters '(#3));', line break and '#21' occur
    // once, at the end of #20, so the replacement slips #77 or #12 into the context list of
    // product A; the 44 characters are the whole of #27 up to its closing parenthesis. Changing
    // those source lines means changing these numbers.
    const Row rows[] = {
        {"not a definition", kTwoParts, 20, "is not a PRODUCT_DEFINITION"},
        {"absent entity", kTwoParts, 1000, "is not a PRODUCT_DEFINITION"},
        {"dangling reference in the shape", kTwoParts + "#95=SHAPE_REPRESENTATION_RELATIONSHIP('','',#24,#96);\n", 22,
         ""},
        {"dangling reference in the chain",
         std::string(kTwoParts).replace(kTwoParts.find("(#3));\n#21"), 10, "(#3,#77));\n#21"), 22, "#77"},
        // Found by fuzz_step_plugin: the part file held the assembly's
        // definition as a second product.
        {"chain leading to another product's definition",
         std::string(kTwoParts).replace(kTwoParts.find("(#3));\n#21"), 10, "(#3,#12));\n#21"), 22,
         "the PRODUCT_DEFINITION of another product"},
        // Also found by it: a shape definition whose representation is
        // another product's definition made that definition a shape of the
        // part, so the part file held two products.
        {"shape naming another product's definition",
         std::string(kTwoParts).replace(kTwoParts.find("#27=SHAPE_DEFINITION_REPRESENTATION(#23,#24)"), 44,
                                        "#27=SHAPE_DEFINITION_REPRESENTATION(#23,#12)"),
         22, "#12, named as a shape of the part, is the PRODUCT_DEFINITION of another product"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_row);
        Source s;
        // Loading succeeds even with the dangling references, so the refusal is the writer's own.
        ASSERT_TRUE(load(row.m_data, s));
        auto text = s.m_writer->write(row.m_pd);
        if (*row.m_reasonHas == '\0') {
            // A relationship that leads nowhere is left out, the part still written.
            ASSERT_TRUE(text) << text.error().message();
            EXPECT_EQ(text.value().find("#96"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(text);
        EXPECT_NE(text.error().m_reason.find(row.m_reasonHas), std::string::npos) << text.error().m_reason;
    }
}

// The same part under two names in one file: shared geometry stays with
// both, and a shape relationship between the two parts' shapes is not
// followed from either.
TEST(StepPartWriter, RelationshipsAcrossDefinitionsAreNotFollowed)
{
    Source s;
    // #95 joins #24 of A to #44 of B directly, with no transformation and no usage that would mark
    // it as an assembly link. Following it would bring in #44 and a second relationship, while
    // #31, which leads to A's solid shape, still has to be kept.
    ASSERT_TRUE(load(kTwoParts + "#95=SHAPE_REPRESENTATION_RELATIONSHIP('','',#24,#44);\n", s));
    Written a;
    ASSERT_TRUE(writePart(s, 22, a));
    auto ps = StepProductStructure::build(*a.m_file);
    ASSERT_TRUE(ps);
    EXPECT_EQ(ps.value().products().size(), 1u);
    EXPECT_EQ(a.count("SHAPE_REPRESENTATION_RELATIONSHIP"), 1u);
    EXPECT_EQ(a.find("'solid B'"), 0u);
}

} // namespace
