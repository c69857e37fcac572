/*
 * Checks the STEP assembly writer by round trip: a description built in memory is written to text,
 * the text is parsed back, and the product structure found there is compared with the description.
 * Definitions, instances, placements, length units and schemas go through this path, while
 * descriptions that must be refused are checked by the reason given in the error. Instances name
 * their parent and child by position in the definitions list, so the order in which a description
 * is filled matters. The last two tests leave assemblies aside and check the text forms of strings
 * and real numbers directly.
 */
#include <StepAssemblyWriter.h>
#include <StepFile.h>
#include <StepProductStructure.h>
#include <StepText.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace
{

// The structure is built from the file held here, so both are kept together for as long as a test
// looks at the result. Members are destroyed in reverse order, which means the structure goes
// before the file it was built from.
struct ReadBack {
    std::optional<StepFile> m_file;
    std::optional<StepProductStructure> m_structure;
};

::testing::AssertionResult readBack(const std::string& text, ReadBack& out)
{
    auto file = StepFile::fromMemory("assembly.stp", text);
    if (!file)
        return ::testing::AssertionFailure() << file.error().message();
    // The file is moved to its final place first and the structure is then built from that copy,
    // not from the local result, which is moved-from by now. A failure in either step comes back
    // as an assertion failure carrying the reader's message.
    out.m_file.emplace(std::move(file).value());
    auto ps = StepProductStructure::build(*out.m_file);
    if (!ps)
        return ::testing::AssertionFailure() << ps.error().message();
    out.m_structure.emplace(std::move(ps).value());
    return ::testing::AssertionSuccess();
}

// Matrices are row by row, so the translation sits at entries 3, 7 and 11. For example, 90 degrees
// with tx 1.5 gives the rows (0, -1, 0, 1.5) and (1, 0, 0, 0), apart from rounding in the cosine.
StepMatrix4 rotationZ(double degrees, double tx, double ty, double tz)
{
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    return {c, -s, 0, tx, s, c, 0, ty, 0, 0, 1, tz, 0, 0, 0, 1};
}

// A rotation about an oblique axis, so that every matrix entry has all 53 bits in use.
StepMatrix4 obliqueRotation(double tx, double ty, double tz)
{
    // The axis has unit length (three times 1/3 is 1), which the formula below needs to yield a
    // pure rotation without scale.
    const double k[3] = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
    // The angle is a third of 45 degrees, that is 15 degrees. With c about 0.9659 and t about
    // 0.0341, each diagonal entry becomes t/3 + c, about 0.9773.
    const double a = 0.7853981633974483 / 3.0;
    const double c = std::cos(a), s = std::sin(a), t = 1 - c;
    // Axis-angle formula, row by row: the t products are symmetric across the diagonal and the s
    // terms change sign there. Swapping those signs would turn the other way.
    return {t * k[0] * k[0] + c,
            t * k[0] * k[1] - s * k[2],
            t * k[0] * k[2] + s * k[1],
            tx,
            t * k[0] * k[1] + s * k[2],
            t * k[1] * k[1] + c,
            t * k[1] * k[2] - s * k[0],
            ty,
            t * k[0] * k[2] - s * k[1],
            t * k[1] * k[2] + s * k[0],
            t * k[2] * k[2] + c,
            tz,
            0,
            0,
            0,
            1};
}

// car (assembly) -> 2 x wheel (assembly) -> rim (part, external) + 5 x bolt (part, external)
//                -> body (part, external, non-ASCII name) ; loose (part without file)
StepAssemblyDescription sampleAssembly()
{
    // Only the header, definitions and instances are filled in. Unit and schema keep their
    // defaults, which the round trip test then expects to read back as millimetre and
    // AUTOMOTIVE_DESIGN.
    StepAssemblyDescription d;
    d.m_header.m_fileName = u"car.stp";
    d.m_header.m_description = u"split of car.stp";
    d.m_header.m_originatingSystem = u"asmrep";
    d.m_header.m_timeStamp = u"2026-01-01T00:00:00";
    // Each row holds product id, name, description, whether it is an assembly, and the external
    // file. The names and paths carry an apostrophe, backslashes, accented letters and a character
    // beyond 16 bits on purpose, so that escaping is exercised along with the structure.
    d.m_definitions = {
        {u"car", u"Car", u"the whole car", true, u""},
        {u"wheel", u"Wheel", u"", true, u""},
        {u"rim", u"Rim 'R17'", u"", false, u"parts/rim.stp"},
        {u"bolt", u"Bolt M12\\x", u"", false, u"parts\\bolt.stp"},
        {u"body", u"K\u00F6rper \u03C0 \U0001F697", u"", false, u"parts/k\u00F6rper.stp"},
        {u"loose", u"Loose part", u"", false, u""},
    };
    // Each instance is parent index, child index, id, name and placement. The wheel is used twice,
    // yet its own rim and bolts are listed once, under definition 1.
    d.m_instances.push_back({0, 1, u"NAUO1", u"wheel 1", rotationZ(0, 600, 0, 330)});
    d.m_instances.push_back({0, 1, u"NAUO2", u"wheel 2", rotationZ(180, 600, 1800, 330)});
    // A translation with a tiny negative value and one with no finite decimal form (1e6 / 3) shows
    // whether coordinates are written with enough digits to come back unchanged.
    d.m_instances.push_back({0, 4, u"NAUO3", u"body \u00E9", obliqueRotation(0.1, -2.5e-7, 1e6 / 3)});
    d.m_instances.push_back({0, 5, u"NAUO4", u"loose", kStepIdentity});
    d.m_instances.push_back({1, 2, u"NAUO5", u"rim", kStepIdentity});
    // Five bolts at steps of 72 degrees, with ids NAUO6 to NAUO10. They share one child and one
    // translation, so only the rotation, id and name tell them apart.
    for (int i = 0; i < 5; ++i) {
        d.m_instances.push_back({1, 3, u"NAUO" + asciiToUtf16(std::to_string(6 + i)),
                                 u"bolt " + asciiToUtf16(std::to_string(i + 1)), rotationZ(72.0 * i, 100, 0, 200)});
    }
    return d;
}

// Returns the first definition whose product has this id, or null when none has. The pointer leads
// into `ps` and is good only while that lives.
const StepDefinition* definitionOfProduct(const StepProductStructure& ps, const std::u16string& productId)
{
    for (const auto& def : ps.definitions()) {
        if (ps.productOf(def)->m_id == productId)
            return &def;
    }
    return nullptr;
}

TEST(StepAssemblyWriter, RoundTripKeepsDefinitionsInstancesNamesAndPlacements)
{
    const StepAssemblyDescription d = sampleAssembly();
    auto text = StepAssemblyWriter::write(d);
    ASSERT_TRUE(text) << text.error().message();
    ReadBack back;
    ASSERT_TRUE(readBack(text.value(), back));
    const StepProductStructure& ps = *back.m_structure;

    ASSERT_EQ(ps.definitions().size(), d.m_definitions.size());
    // Usages that were read refer to their parent and child by entity id, the description by
    // index. This map, filled while the definitions are checked, translates the one into the other
    // for the instance checks below.
    std::map<std::uint64_t, std::size_t> indexOfEntity;
    for (std::size_t i = 0; i < d.m_definitions.size(); ++i) {
        const auto& expected = d.m_definitions[i];
        SCOPED_TRACE(utf16ToUtf8(expected.m_productId));
        const StepDefinition* def = definitionOfProduct(ps, expected.m_productId);
        ASSERT_NE(def, nullptr);
        indexOfEntity[def->m_entityId] = i;
        const StepProduct* product = ps.productOf(*def);
        EXPECT_EQ(product->m_name, expected.m_productName);
        EXPECT_EQ(product->m_description, expected.m_description);
        EXPECT_EQ(def->m_externalFile, utf16ToUtf8(expected.m_externalFile));
        EXPECT_EQ(def->m_externalDocument != 0, !expected.m_externalFile.empty());
        EXPECT_EQ(def->m_lengthUnit.m_name, "millimetre");
        EXPECT_TRUE(def->m_lengthUnit.m_known);
    }

    ASSERT_EQ(ps.usages().size(), d.m_instances.size());
    // Usages are matched to instances by position, so this also checks that the writer and reader
    // keep the order of the instances.
    for (std::size_t k = 0; k < d.m_instances.size(); ++k) {
        const auto& expected = d.m_instances[k];
        const StepUsage& u = ps.usages()[k];
        SCOPED_TRACE(utf16ToUtf8(expected.m_id));
        EXPECT_EQ(u.m_id, expected.m_id);
        EXPECT_EQ(u.m_name, expected.m_name);
        EXPECT_EQ(indexOfEntity[u.m_parent], expected.m_parent);
        EXPECT_EQ(indexOfEntity[u.m_child], expected.m_child);
        EXPECT_TRUE(u.m_hasPlacement);
        for (int c = 0; c < 16; ++c)
            EXPECT_NEAR(u.m_transform[c], expected.m_transform[c], 1e-12) << "entry " << c;
        // Translations are written as they are, so they come back bit for bit.
        for (int c : {3, 7, 11})
            EXPECT_EQ(u.m_transform[c], expected.m_transform[c]) << "entry " << c;
    }
    // Every definition other than the car, even the loose part, is the child of some instance, so
    // the car must be the only root.
    ASSERT_EQ(ps.roots().size(), 1u);
    EXPECT_EQ(ps.productOf(*ps.roots()[0])->m_id, u"car");
    EXPECT_EQ(back.m_file->header().m_originatingSystem, u"asmrep");
    EXPECT_EQ(back.m_file->header().m_schemas.at(0), "AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }");
}

// Thousands of instances: enough that the reader works out placements on
// several threads; every instance must still get its own placement.
TEST(StepAssemblyWriter, ManyInstancesKeepTheirOwnPlacements)
{
    StepAssemblyDescription d;
    d.m_definitions.push_back({u"root", u"Root", u"", true, u""});
    d.m_definitions.push_back({u"group", u"Group", u"", true, u""});
    for (int i = 0; i < 40; ++i) {
        const std::u16string n = asciiToUtf16(std::to_string(i));
        d.m_definitions.push_back({u"p" + n, u"Part " + n, u"", false, u"p" + n + u".stp"});
    }
    for (int i = 0; i < 3000; ++i) {
        // Every third instance hangs directly under the root and the others under the group.
        // Instance 4, for example, goes to the group and uses definition 6, the part p4.
        const std::size_t parent = i % 3 == 0 ? 0 : 1;
        const std::size_t child = 2 + static_cast<std::size_t>(i % 40);
        // The x translation grows by 1.25 with each instance, so no two of them share a placement
        // and a mix-up cannot pass the 1e-9 comparison below.
        d.m_instances.push_back({parent, child, u"NAUO" + asciiToUtf16(std::to_string(i)), u"i",
                                 rotationZ(i * 0.7, i * 1.25, -i * 0.5, i % 7)});
    }
    // Joins the group to the root. It comes last, so the instances before it keep their loop
    // number as their index.
    d.m_instances.push_back({0, 1, u"group", u"group", kStepIdentity});
    auto text = StepAssemblyWriter::write(d);
    ASSERT_TRUE(text) << text.error().message();
    ReadBack back;
    ASSERT_TRUE(readBack(text.value(), back));
    const auto& usages = back.m_structure->usages();
    ASSERT_EQ(usages.size(), d.m_instances.size());
    // Mismatches are counted and reported once, since a check on each entry could print tens of
    // thousands of failures.
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < usages.size(); ++k) {
        bool same = usages[k].m_hasPlacement && usages[k].m_id == d.m_instances[k].m_id;
        for (int c = 0; c < 16; ++c)
            same = same && std::fabs(usages[k].m_transform[c] - d.m_instances[k].m_transform[c]) < 1e-9;
        if (!same)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    // Index 5 is the part p3, because the root and the group take the first two places.
    EXPECT_EQ(back.m_structure->definitions().at(5).m_externalFile, "p3.stp");
}

TEST(StepAssemblyWriter, LengthUnitsRoundTrip)
{
    struct Row {
        const char* m_row;
        const char* m_name;
        double m_factor;
        const char* m_readName;
        const char* m_textHas;
    };
    // The SI units differ only in their prefix, with $ standing for none. Inch and foot are no SI
    // units and have to be written as conversion based units.
    const Row rows[] = {
        {"millimetre", "millimetre", 1.0, "millimetre", "SI_UNIT(.MILLI.,.METRE.)"},
        {"metre", "metre", 1000.0, "metre", "SI_UNIT($,.METRE.)"},
        {"centimetre", "centimetre", 10.0, "centimetre", "SI_UNIT(.CENTI.,.METRE.)"},
        {"micrometre", "micrometre", 1e-3, "micrometre", "SI_UNIT(.MICRO.,.METRE.)"},
        {"inch", "inch", 25.4, "inch", "CONVERSION_BASED_UNIT('INCH',"},
        {"foot", "foot", 304.8, "foot", "CONVERSION_BASED_UNIT('FOOT',"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_row);
        StepAssemblyDescription d;
        // The factor is the length of one unit in millimetres, 25.4 for the inch, and must come
        // back through the reader's own conversion.
        d.m_unit = {row.m_name, row.m_factor};
        d.m_definitions = {{u"a", u"A", u"", true, u""}, {u"p", u"P", u"", false, u"p.stp"}};
        d.m_instances = {{0, 1, u"1", u"p", rotationZ(90, 1.5, 0, 0)}};
        auto text = StepAssemblyWriter::write(d);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_NE(text.value().find(row.m_textHas), std::string::npos);
        ReadBack back;
        ASSERT_TRUE(readBack(text.value(), back));
        const StepLengthUnit unit = back.m_structure->lengthUnit();
        EXPECT_TRUE(unit.m_known);
        EXPECT_EQ(unit.m_name, row.m_readName);
        EXPECT_DOUBLE_EQ(unit.m_toMillimetre, row.m_factor);
    }
}

// An axis placement can express only a right-handed frame of unit length, so a mirror or a scale
// needs the transformation operator. The second row has determinant -0.6 * 0.6 - 0.8 * 0.8 = -1
// and is thus a mirror, though no single axis shows it.
TEST(StepAssemblyWriter, MirrorsAndUniformScalesArePlacedThroughAnOperator)
{
    struct Row {
        const char* m_row;
        StepMatrix4 m_transform;
    };
    // Only the 3 x 3 part is scaled; the loop stops before column 3, so the translation stays 5,
    // 6, 7.
    StepMatrix4 scaled = rotationZ(30, 5, 6, 7);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            scaled[r * 4 + c] *= 2.5;
    }
    const Row rows[] = {
        {"mirror in z", {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, -1, 3, 0, 0, 0, 1}},
        {"mirror in x, turned", {-0.6, -0.8, 0, 0, -0.8, 0.6, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"uniform scale", scaled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_row);
        StepAssemblyDescription d;
        d.m_definitions = {{u"a", u"A", u"", true, u""}, {u"p", u"P", u"", false, u"p.stp"}};
        d.m_instances = {{0, 1, u"1", u"p", row.m_transform}};
        auto text = StepAssemblyWriter::write(d);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_NE(text.value().find("CARTESIAN_TRANSFORMATION_OPERATOR_3D"), std::string::npos);
        ReadBack back;
        ASSERT_TRUE(readBack(text.value(), back));
        ASSERT_EQ(back.m_structure->usages().size(), 1u);
        const StepUsage& u = back.m_structure->usages()[0];
        EXPECT_TRUE(u.m_hasPlacement);
        for (int c = 0; c < 16; ++c)
            EXPECT_NEAR(u.m_transform[c], row.m_transform[c], 1e-12) << "entry " << c;
    }
}

TEST(StepAssemblyWriter, RefusesWhatCannotBeWritten)
{
    struct Row {
        const char* m_row;
        StepAssemblyDescription m_description;
        const char* m_reasonHas;
    };
    // A valid description to start from. Each row below spoils a fresh copy in one respect, so the
    // refusal can be put down to that alone.
    auto base = [] {
        StepAssemblyDescription d;
        d.m_definitions = {{u"a", u"A", u"", true, u""}, {u"p", u"P", u"", false, u"p.stp"}};
        d.m_instances = {{0, 1, u"1", u"p", kStepIdentity}};
        return d;
    };
    std::vector<Row> rows;
    rows.push_back({"child out of range", base(), "does not exist"});
    rows.back().m_description.m_instances[0].m_child = 7;
    rows.push_back({"part as parent", base(), "is not an assembly"});
    rows.back().m_description.m_instances[0] = {1, 0, u"1", u"x", kStepIdentity};
    rows.push_back({"cycle", base(), "contains itself"});
    // The part has to become an assembly first. Otherwise the instance pointing back to definition
    // 0 would have a part as its parent, which is the fault of the row above and not a cycle.
    rows.back().m_description.m_definitions[1].m_isAssembly = true;
    rows.back().m_description.m_instances.push_back({1, 0, u"2", u"back", kStepIdentity});
    rows.push_back({"shear", base(), "transform"});
    // Entry 1 is row 0, column 1. The first two columns become (1, 0, 0) and (0.5, 1, 0), whose
    // dot product is 0.5, so they are no longer perpendicular.
    rows.back().m_description.m_instances[0].m_transform[1] = 0.5;
    rows.push_back({"non-uniform scale", base(), "transform"});
    // The columns now have lengths 2, 1 and 1, which no single scale factor can describe.
    rows.back().m_description.m_instances[0].m_transform[0] = 2.0;
    rows.push_back({"projective row", base(), "transform"});
    // Entry 12 begins the bottom row, which must be 0, 0, 0, 1 for a placement.
    rows.back().m_description.m_instances[0].m_transform[12] = 1.0;
    rows.push_back({"NaN translation", base(), "transform"});
    rows.back().m_description.m_instances[0].m_transform[3] = std::numeric_limits<double>::quiet_NaN();
    rows.push_back({"zero unit factor", base(), "length unit"});
    rows.back().m_description.m_unit.m_toMillimetre = 0.0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_row);
        auto text = StepAssemblyWriter::write(row.m_description);
        ASSERT_FALSE(text);
        EXPECT_NE(text.error().m_reason.find(row.m_reasonHas), std::string::npos) << text.error().m_reason;
    }
}

TEST(StepAssemblyWriter, SchemaPicksTheApplicationProtocol)
{
    struct Row {
        const char* m_schema;
        const char* m_protocol;
    };
    const Row rows[] = {
        {"AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF { 1 0 10303 442 1 1 4 }",
         "'ap242_managed_model_based_3d_engineering'"},
        {"CONFIG_CONTROL_DESIGN", "'config_control_design'"},
        {"AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }", "'automotive_design'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_schema);
        StepAssemblyDescription d;
        // The header must return the schema unchanged, including the numbers in braces, while the
        // protocol name is in lower case and without them. The description has one part and no
        // instances, which the writer accepts too.
        d.m_header.m_schemas = {row.m_schema};
        d.m_definitions = {{u"p", u"P", u"", false, u"p.stp"}};
        auto text = StepAssemblyWriter::write(d);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_NE(text.value().find(row.m_protocol), std::string::npos);
        ReadBack back;
        ASSERT_TRUE(readBack(text.value(), back));
        EXPECT_EQ(back.m_file->header().m_schemas, std::vector<std::string>{row.m_schema});
        EXPECT_EQ(back.m_structure->definitions().at(0).m_externalFile, "p.stp");
    }
}

TEST(StepTextWriting, StringsDecodeToWhatWasEncoded)
{
    struct Row {
        const char* m_row;
        std::u16string m_text;
        const char* m_encoded;
    };
    const Row rows[] = {
        {"plain", u"Bolt M12", "'Bolt M12'"},
        {"empty", u"", "''"},
        {"quote", u"it's", "'it''s'"},
        {"backslash", u"a\\b", "'a\\\\b'"},
        {"latin", u"K\u00F6rper", "'K\\X2\\00F6\\X0\\rper'"},
        {"run of two", u"\u03C0\u03C1!", "'\\X2\\03C003C1\\X0\\!'"},
        {"beyond 16 bits", u"car \U0001F697", "'car \\X4\\0001F697\\X0\\'"},
        {"control character", u"a\nb", "'a\\X2\\000A\\X0\\b'"},
        {"apostrophe after escape", u"\u00E9'", "'\\X2\\00E9\\X0\\'''"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_row);
        const std::string encoded = encodeStepString(row.m_text);
        EXPECT_EQ(encoded, row.m_encoded);
        // The decoder is given the text between the outer apostrophes, with doubled ones still in
        // it: from 'it''s' it receives it''s and must return it's.
        EXPECT_EQ(decodeStepString(std::string_view(encoded).substr(1, encoded.size() - 2)), row.m_text);
    }
}

TEST(StepTextWriting, RealsReadBackExactlyAndAlwaysHaveAPoint)
{
    struct Row {
        const char* m_row;
        double m_value;
        const char* m_text; // nullptr: only the round trip is checked
    };
    // STEP requires a decimal point in a real, so 1 is written as "1." and 1e22 as "1.E+22". The
    // extreme values check that no digits are lost at the ends of the range.
    const Row rows[] = {
        {"one", 1.0, "1."},
        {"zero", 0.0, "0."},
        {"negative zero", -0.0, "-0."},
        {"half", 1.5, "1.5"},
        {"small", 1.5e-7, "1.5E-07"},
        {"large", 1e22, "1.E+22"},
        {"tenth", 0.1, "0.1"},
        {"third", 1.0 / 3.0, nullptr},
        {"pi", 3.141592653589793, "3.141592653589793"},
        {"smallest normal", std::numeric_limits<double>::min(), nullptr},
        {"denormal", 4.9406564584124654e-324, nullptr},
        {"largest", std::numeric_limits<double>::max(), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_row);
        const std::string text = formatStepReal(row.m_value);
        if (row.m_text != nullptr) {
            EXPECT_EQ(text, row.m_text);
        }
        // The point must stand before the exponent. Without an E, find returns npos and substr
        // takes the whole text.
        const auto mantissa = text.substr(0, text.find('E'));
        EXPECT_NE(mantissa.find('.'), std::string::npos) << text;
        double back = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(ec, std::errc());
        EXPECT_EQ(end, text.data() + text.size());
        // Bytes are compared because -0.0 == 0.0 holds, so an ordinary comparison would miss a
        // lost sign on zero.
        EXPECT_EQ(std::memcmp(&back, &row.m_value, sizeof back), 0) << text;
    }
    // STEP has no notation for infinity or NaN; the empty string tells the caller that the value
    // cannot be written.
    EXPECT_EQ(formatStepReal(std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(formatStepReal(std::numeric_limits<double>::quiet_NaN()), "");
}

} // namespace
