#include <StepFile.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace
{

// Assembly #12 with two usages of part #22; the part's shape is in inches.
const std::string kBase =
    "#1=APPLICATION_CONTEXT('');\n"
    "#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
    "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
    "#10=PRODUCT('asm','Assembly \\X2\\00C4\\X0\\','top',(#2));\n"
    "#11=PRODUCT_DEFINITION_FORMATION('1','',#10);\n"
    "#12=PRODUCT_DEFINITION('d1','design',#11,#3);\n"
    "#20=PRODUCT('part','Part','',(#2));\n"
    "#21=PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE('1','',#20,.MADE.);\n"
    "#30=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u1','Part:1','first',#12,#22,'R1');\n"
    "#31=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u2','Part:2','',#12,#22,$);\n"
    "#40=PRODUCT_DEFINITION_SHAPE('','',#12);\n"
    "#41=SHAPE_DEFINITION_REPRESENTATION(#40,#42);\n"
    "#43=PRODUCT_DEFINITION_SHAPE('','',#22);\n"
    "#44=SHAPE_DEFINITION_REPRESENTATION(#43,#45);\n"
    "#45=SHAPE_REPRESENTATION('',(#53),#61);\n"
    "#60=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#62)) REPRESENTATION_CONTEXT('',''));\n"
    "#61=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#63)) REPRESENTATION_CONTEXT('',''));\n"
    "#62=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n"
    "#63=(CONVERSION_BASED_UNIT('INCH',#64) LENGTH_UNIT() NAMED_UNIT(#66));\n"
    "#64=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#62);\n"
    "#66=DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n"
    // Parent placement: origin (10,20,30), z axis not normalised, x turned onto global y.
    "#70=CARTESIAN_POINT('',(10.,20.,30.));\n"
    "#71=DIRECTION('',(0.,0.,2.));\n"
    "#72=DIRECTION('',(0.,1.,0.));\n"
    "#51=AXIS2_PLACEMENT_3D('',#70,#71,#72);\n"
    // Child placement: origin (1,0,0), default axes.
    "#73=CARTESIAN_POINT('',(1.,0.,0.));\n"
    "#53=AXIS2_PLACEMENT_3D('',#73,$,$);\n"
    "#82=PRODUCT_DEFINITION_SHAPE('','',#30);\n"
    "#86=PRODUCT_DEFINITION_SHAPE('','',#31);\n"
    "#91=DOCUMENT_TYPE('geometry');\n"
    "#94=IDENTIFICATION_ROLE('','');\n";

// Left out of kBase because some of the external file cases define #22 as a subtype or as a
// complex instance, and the same number must not be defined twice.
const std::string kPartDefinition = "#22=PRODUCT_DEFINITION('d2','',#21,#3);\n";
// Separate for the same reason: the mapped item case needs a parent shape whose item is the mapped
// item instead of the placement #51.
const std::string kParentShape = "#42=SHAPE_REPRESENTATION('',(#51),#60);\n";

// The matrix is stored row by row with the translation in elements 3, 7 and 11, and the point
// counts as having a fourth coordinate of 1. The bottom row is not used, so this suits only affine
// matrices.
std::array<double, 3> apply(const StepMatrix4& m, std::array<double, 3> p)
{
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i)
        r[i] = m[i * 4] * p[0] + m[i * 4 + 1] * p[1] + m[i * 4 + 2] * p[2] + m[i * 4 + 3];
    return r;
}

// The structure is built on the file in keep, not on the local result, so the file lasts as long
// as the caller wants. Declare keep before the returned structure, as the tests do, and the
// structure is destroyed first.
StepResult<StepProductStructure> buildFrom(const std::string& data, std::optional<StepFile>& keep)
{
    auto file = StepFile::fromMemory("t.stp", steptest::wrapData(data));
    if (!file)
        return file.error();
    keep.emplace(std::move(file).value());
    return StepProductStructure::build(*keep);
}

TEST(StepProductStructure, DefinitionsUsagesRootsAndUnits)
{
    const std::string data = kBase + kPartDefinition + kParentShape;
    std::optional<StepFile> file;
    auto ps = buildFrom(data, file);
    ASSERT_TRUE(ps) << ps.error().message();
    const auto& s = ps.value();
    // Two usages of #22 give two usage entries but one definition.
    ASSERT_EQ(s.definitions().size(), 2u);
    ASSERT_EQ(s.usages().size(), 2u);
    const auto roots = s.roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]->m_entityId, 12u);
    EXPECT_TRUE(roots[0]->isAssembly());
    EXPECT_EQ(s.productOf(*roots[0])->m_name, u"Assembly \u00C4");
    EXPECT_EQ(s.productOf(*roots[0])->m_description, u"top");
    const auto children = s.children(*roots[0]);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->m_name, u"Part:1");
    EXPECT_EQ(children[0]->m_id, u"u1");
    EXPECT_EQ(children[0]->m_referenceDesignator, u"R1");
    // An unset attribute ($) reads as an empty string.
    EXPECT_EQ(children[1]->m_referenceDesignator, u"");
    const StepDefinition* part = s.definition(22);
    ASSERT_NE(part, nullptr);
    EXPECT_FALSE(part->isAssembly());
    EXPECT_EQ(part->m_formation, 21u);
    EXPECT_EQ(part->m_product, 20u);
    EXPECT_EQ(roots[0]->m_lengthUnit.m_name, "millimetre");
    EXPECT_DOUBLE_EQ(roots[0]->m_lengthUnit.m_toMillimetre, 1.0);
    // Worked out along #61, #63 and #64: 25.4 of the unit #62, which is itself a millimetre with
    // factor 1, gives 25.4 * 1 = 25.4.
    EXPECT_EQ(part->m_lengthUnit.m_name, "inch");
    EXPECT_DOUBLE_EQ(part->m_lengthUnit.m_toMillimetre, 25.4);
    // Though the two shapes differ in unit, the value for the whole file is the same as the
    // root's.
    EXPECT_EQ(s.lengthUnit().m_name, "millimetre");
}

struct PlacementCase {
    const char* m_name;
    std::string m_lines; // relation of usage #30 and what it needs
    std::string m_parentShape;
    bool m_placed;
    std::array<double, 3> m_childPoint;
    std::array<double, 3> m_parentPoint;
};

TEST(StepProductStructure, PlacementsMapChildToParentCoordinates)
{
    // Parent frame: origin (10,20,30), x along global y. Child frame origin (1,0,0).
    // So child point (2,0,0), one unit along the child frame's x, lands at (10,21,30).
    const std::string idt =
        "#80=ITEM_DEFINED_TRANSFORMATION('','',#53,#51);\n"
        "#81=(REPRESENTATION_RELATIONSHIP('','',#45,#42) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#80) "
        "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
        "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n";
    const PlacementCase cases[] = {
        {"item defined transformation", idt, kParentShape, true, {2, 0, 0}, {10, 21, 30}},
        {"representations given parent first",
         "#80=ITEM_DEFINED_TRANSFORMATION('','',#51,#53);\n"
         "#81=(REPRESENTATION_RELATIONSHIP('','',#42,#45) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#80) "
         "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         kParentShape,
         true,
         {2, 0, 0},
         {10, 21, 30}},
        {"mapped item",
         "#95=REPRESENTATION_MAP(#53,#45);\n"
         "#96=MAPPED_ITEM('',#95,#51);\n"
         "#81=SHAPE_REPRESENTATION_RELATIONSHIP('','',#45,#42);\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         "#42=SHAPE_REPRESENTATION('',(#96),#60);\n",
         true,
         {2, 0, 0},
         {10, 21, 30}},
        {"cartesian transformation operator",
         "#74=CARTESIAN_POINT('',(0.,0.,5.));\n"
         "#84=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#74,2.,$);\n"
         "#81=(REPRESENTATION_RELATIONSHIP('','',#45,#42) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#84) "
         "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         kParentShape,
         true,
         {1, 0, 0},
         {2, 0, 5}},
        {"items swapped within representations in the usual order",
         "#80=ITEM_DEFINED_TRANSFORMATION('','',#51,#53);\n"
         "#81=(REPRESENTATION_RELATIONSHIP('','',#45,#42) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#80) "
         "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         kParentShape,
         true,
         {2, 0, 0},
         {10, 21, 30}},
        {"parent first and items swapped as well",
         "#80=ITEM_DEFINED_TRANSFORMATION('','',#53,#51);\n"
         "#81=(REPRESENTATION_RELATIONSHIP('','',#42,#45) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#80) "
         "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         kParentShape,
         true,
         {2, 0, 0},
         {10, 21, 30}},
        // The child's shape reached through its boundary representation,
        // which holds the child's axis, named parent first.
        {"parent first, child through a relationship chain",
         "#47=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#53),#61);\n"
         "#48=SHAPE_REPRESENTATION_RELATIONSHIP('','',#45,#47);\n"
         "#80=ITEM_DEFINED_TRANSFORMATION('','',#51,#53);\n"
         "#81=(REPRESENTATION_RELATIONSHIP('','',#42,#47) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#80) "
         "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         kParentShape,
         true,
         {2, 0, 0},
         {10, 21, 30}},
        {"mapped item in the representation named first",
         "#95=REPRESENTATION_MAP(#53,#45);\n"
         "#96=MAPPED_ITEM('',#95,#51);\n"
         "#81=SHAPE_REPRESENTATION_RELATIONSHIP('','',#42,#45);\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         "#42=SHAPE_REPRESENTATION('',(#96),#60);\n",
         true,
         {2, 0, 0},
         {10, 21, 30}},
        {"no placement", "", kParentShape, false, {2, 0, 0}, {2, 0, 0}},
    };
    for (const auto& c : cases) {
        std::optional<StepFile> file;
        auto ps = buildFrom(kBase + kPartDefinition + c.m_parentShape + c.m_lines, file);
        ASSERT_TRUE(ps) << c.m_name << ": " << ps.error().message();
        const StepUsage& u = ps.value().usages().at(0);
        EXPECT_EQ(u.m_hasPlacement, c.m_placed) << c.m_name;
        const auto p = apply(u.m_transform, c.m_childPoint);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], c.m_parentPoint[i], 1e-9) << c.m_name << " coordinate " << i;
        EXPECT_EQ(ps.value().usages().at(1).m_hasPlacement, false) << c.m_name;
        EXPECT_EQ(ps.value().usages().at(1).m_transform, kStepIdentity) << c.m_name;
    }
}

// Placements that cannot be read as they stand: each is a warning naming
// the usage, and the placement it stands for is the identity unless the
// warning says what was assumed.
TEST(StepProductStructure, UnreadablePlacementsAreWarnings)
{
    const struct {
        const char* m_name;
        std::string m_lines;
        bool m_placed;
        const char* m_says;
    } cases[] = {
        {"relationship without transformation or mapped item",
         "#81=SHAPE_REPRESENTATION_RELATIONSHIP('','',#45,#42);\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         false, "neither of its representations maps the other; placed at the identity"},
        {"item that is no placement",
         "#80=ITEM_DEFINED_TRANSFORMATION('','',#73,#51);\n"
         "#81=(REPRESENTATION_RELATIONSHIP('','',#45,#42) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#80) "
         "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         false, "an item of ITEM_DEFINED_TRANSFORMATION #80 is no axis placement; placed at the identity"},
        {"representations of neither definition",
         "#46=SHAPE_REPRESENTATION('',(#53),#61);\n"
         "#47=SHAPE_REPRESENTATION('',(#51),#60);\n"
         "#80=ITEM_DEFINED_TRANSFORMATION('','',#53,#51);\n"
         "#81=(REPRESENTATION_RELATIONSHIP('','',#46,#47) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#80) "
         "SHAPE_REPRESENTATION_RELATIONSHIP());\n"
         "#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n",
         true, "the first is taken as the child's"},
        {"relationship that relates nothing",
         "#81=REPRESENTATION_ITEM('');\n#83=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#81,#82);\n", false,
         "#81 relates no two representations; placed at the identity"},
    };
    for (const auto& c : cases) {
        std::optional<StepFile> file;
        auto ps = buildFrom(kBase + kPartDefinition + kParentShape + c.m_lines, file);
        ASSERT_TRUE(ps) << c.m_name << ": " << ps.error().message();
        EXPECT_EQ(ps.value().usages().at(0).m_hasPlacement, c.m_placed) << c.m_name;
        const auto& warnings = ps.value().placementWarnings();
        ASSERT_EQ(warnings.size(), 1u) << c.m_name;
        EXPECT_EQ(warnings[0].m_usage, 30u) << c.m_name;
        if (*c.m_says != 0) {
            EXPECT_NE(warnings[0].m_message.find(c.m_says), std::string::npos)
                << c.m_name << ": " << warnings[0].m_message;
        }
    }
    // Read placements leave no warning.
    std::optional<StepFile> file;
    auto ps = buildFrom(kBase + kPartDefinition + kParentShape, file);
    ASSERT_TRUE(ps);
    EXPECT_TRUE(ps.value().placementWarnings().empty());
}

struct ExternalCase {
    const char* m_name;
    std::string m_lines; // defines #22 and its document
    std::string m_expected;
};

TEST(StepProductStructure, ExternalFileOfDefinition)
{
    // A document id that is empty or merely repeats the instance name, such as '#90', is no file
    // name, so the name is taken from the external source assigned to the document, as a plain
    // string or wrapped in IDENTIFIER(). The last case but one has no link to #22 itself: the
    // property #98 names the document and #99 ties it to #45, the part's shape.
    const ExternalCase cases[] = {
        {"file name in the document id",
         kPartDefinition +
             "#90=DOCUMENT_FILE('part.stp','','',#91,'',$);\n#97=APPLIED_DOCUMENT_REFERENCE(#90,'',(#22));\n",
         "part.stp"},
        {"id is an instance name, file name in the external source",
         kPartDefinition +
             "#90=DOCUMENT_FILE('#90',' ',' ',#91,' ',' ');\n#97=APPLIED_DOCUMENT_REFERENCE(#90,' ',(#22));\n"
             "#92=EXTERNAL_SOURCE('x.stp');\n#93=APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT('#93',#94,#92,(#90));\n",
         "x.stp"},
        {"file name in an identifier of the external source",
         kPartDefinition + "#90=DOCUMENT_FILE('','','',#91,'',$);\n#97=APPLIED_DOCUMENT_REFERENCE(#90,'',(#22));\n"
                           "#92=EXTERNAL_SOURCE(IDENTIFIER('y.step'));\n"
                           "#93=APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT('',#94,#92,(#90));\n",
         "y.step"},
        {"documents associated with a subtype",
         "#22=PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS('d2','',#21,#3,(#90));\n"
         "#90=DOCUMENT_FILE('sub.stp','','',#91,'',$);\n",
         "sub.stp"},
        {"documents associated in a complex instance",
         "#22=(PRODUCT_DEFINITION('d2','',#21,#3) PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS((#90)));\n"
         "#90=DOCUMENT_FILE('cx.stp','','',#91,'',$);\n",
         "cx.stp"},
        {"only through an external definition property",
         kPartDefinition + "#90=DOCUMENT_FILE('prop.stp','','',#91,'',$);\n"
                           "#98=PROPERTY_DEFINITION('external definition','',#90);\n"
                           "#99=PROPERTY_DEFINITION_REPRESENTATION(#98,#45);\n",
         "prop.stp"},
        {"no document", kPartDefinition, ""},
    };
    for (const auto& c : cases) {
        std::optional<StepFile> file;
        auto ps = buildFrom(kBase + kParentShape + c.m_lines, file);
        ASSERT_TRUE(ps) << c.m_name << ": " << ps.error().message();
        const StepDefinition* part = ps.value().definition(22);
        ASSERT_NE(part, nullptr) << c.m_name;
        EXPECT_EQ(part->m_externalFile, c.m_expected) << c.m_name;
        // The document id and the file name go together: the id is 0 exactly when no name is
        // expected.
        EXPECT_EQ(part->m_externalDocument != 0, !c.m_expected.empty()) << c.m_name;
        // The subtype and the complex form write the definition's attributes differently, and the
        // formation must be found in both.
        EXPECT_EQ(part->m_formation, 21u) << c.m_name;
    }
}

} // namespace
