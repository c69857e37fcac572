/*
 * Checks StepEntityScan and StepListCursor, which pick a STEP entity's parameters straight out of
 * its text, against fixed tables and against the full decoder in StepFile. The table tests turn
 * scan results into short strings with describe() and compare them with literals. The agreement
 * tests send the same entity body through scan() and decode() and walk both results in step with
 * expectSame(), on hand-written edge cases and on sample files. The last two tests build a whole
 * StepProductStructure, once from entities too large for the scanner and once from thousands of
 * instances, and check names, units and placements.
 */
#include <StepAttributeScan.h>
#include <StepFile.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace
{

namespace fs = std::filesystem;

// One attribute as a short text: #12, 'raw', i:-2, r:1500, .T., $, *,
// "0F", L(raw list), T:NAME(raw list).
std::string describe(const StepAttribute& a)
{
    // Strings, lists and typed values print their stored raw text, so a table row can tell whether
    // the scanner changed a quote, a space or a comment. m_list already holds its own parentheses,
    // which is why none are added here: X((1,2)) gives L(1,2).
    std::ostringstream out;
    switch (a.kind()) {
    case StepValueKind::Unset: out << '$'; break;
    case StepValueKind::Derived: out << '*'; break;
    case StepValueKind::Integer: out << "i:" << a.m_integer; break;
    case StepValueKind::Real: out << "r:" << a.number(); break;
    case StepValueKind::String: out << '\'' << a.m_text << '\''; break;
    case StepValueKind::Enumeration: out << '.' << a.m_text << '.'; break;
    case StepValueKind::Binary: out << '"' << a.m_text << '"'; break;
    case StepValueKind::Reference: out << '#' << a.reference(); break;
    case StepValueKind::List: out << 'L' << a.m_list; break;
    case StepValueKind::Typed: out << "T:" << a.m_text << a.m_list; break;
    }
    return out.str();
}

// Every part as NAME[a|b|c], parts separated by a space.
std::string describe(const StepEntityScan& scan)
{
    // A simple entity comes out as one part, a complex one as several in the order written. A part
    // without parameters still prints its brackets, so LENGTH_UNIT() gives LENGTH_UNIT[].
    std::string out;
    for (std::size_t k = 0; k < scan.partCount(); ++k) {
        if (k > 0)
            out += ' ';
        out += std::string(scan.partName(k)) + '[';
        const auto& params = scan.parameters(k);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (i > 0)
                out += '|';
            out += describe(params[i]);
        }
        out += ']';
    }
    return out;
}

// One row of the acceptance table. m_complex defaults to false so that only the rows for complex
// instances need a fourth value.
struct ScanCase {
    const char* m_name;
    std::string m_body;
    std::string m_expected;
    bool m_complex = false;
};

TEST(StepEntityScan, YieldsTheTopLevelParametersAsWritten)
{
    const ScanCase cases[] = {
        {"references and unset", "PRODUCT_DEFINITION('d','',#12,$)", "PRODUCT_DEFINITION['d'|''|#12|$]"},
        {"doubled quotes kept raw", "PRODUCT('it''s','a''''b','')", "PRODUCT['it''s'|'a''''b'|'']"},
        {"escapes kept raw", "PRODUCT('\\X2\\03B1\\X0\\','\\S\\t')", "PRODUCT['\\X2\\03B1\\X0\\'|'\\S\\t']"},
        {"undoubled apostrophe inside a name", "PRODUCT('O'Neil part',#2)", "PRODUCT['O'Neil part'|#2]"},
        {"numbers", "CARTESIAN_POINT('',(0.,-1.5E3,+2),7,-3)", "CARTESIAN_POINT[''|L(0.,-1.5E3,+2)|i:7|i:-3]"},
        {"nested lists as raw text", "X((1,(2,3)),(),( ))", "X[L(1,(2,3))|L()|L( )]"},
        {"comments between and inside parameters", "X(/* a, b */ #1 /*)*/, 'c/*d*/' , (2,/*,*/3))",
         "X[#1|'c/*d*/'|L(2,/*,*/3)]"},
        {"enumeration, derived, binary", "X(.T.,*,\"0F\",.UNSPECIFIED.)", "X[.T.|*|\"0F\"|.UNSPECIFIED.]"},
        {"typed values", "X(LENGTH_MEASURE(2.5),LABEL('n'),IDENTIFIER ( 'i' ))",
         "X[T:LENGTH_MEASURE(2.5)|T:LABEL('n')|T:IDENTIFIER( 'i' )]"},
        {"empty parameter list", "X()", "X[]"},
        {"spaces around everything", "  X ( #1 , $ )  ", "X[#1|$]"},
        {"complex instance", "(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.))",
         "LENGTH_UNIT[] NAMED_UNIT[*] SI_UNIT[.MILLI.|.METRE.]", true},
        {"complex instance with comments",
         "( /*c*/ REPRESENTATION_RELATIONSHIP('','',#5,#6)\n REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#7) )",
         "REPRESENTATION_RELATIONSHIP[''|''|#5|#6] REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION[#7]", true},
    };
    for (const auto& c : cases) {
        StepEntityScan scan;
        // A refused body ends the test here, since the parts of a failed scan say nothing worth
        // comparing.
        ASSERT_TRUE(scan.scan(c.m_body)) << c.m_name;
        EXPECT_EQ(describe(scan), c.m_expected) << c.m_name;
        EXPECT_EQ(scan.complex(), c.m_complex) << c.m_name;
    }
}

TEST(StepEntityScan, RefusesWhatDecodeWouldReportOrWhatDoesNotFit)
{
    // The loop runs to kMaxAttributes inclusive, which gives one attribute more than fits. With a
    // limit of 3 the body would be X(1,1,1,1). Changing <= to < would produce a body that just
    // fits and no longer belongs in this table.
    std::string manyAttributes = "X(";
    for (std::size_t k = 0; k <= StepEntityScan::kMaxAttributes; ++k)
        manyAttributes += k == 0 ? "1" : ",1";
    manyAttributes += ")";
    // Two kinds of refusal share the table: broken text, and well-formed text beyond a limit. The
    // limit of 256 keeps nesting out of play for the other rows, while X(((1))) opens three
    // parentheses against a limit of 2.
    const struct {
        const char* m_name;
        std::string m_body;
        int m_maxNesting;
    } cases[] = {
        {"unterminated string", "X('abc)", 256},
        {"unterminated comment", "X(1 /* 2)", 256},
        {"missing close", "X(1,2", 256},
        {"missing comma", "X(1 2)", 256},
        {"empty item", "X(1,,2)", 256},
        {"trailing text", "X(1) Y", 256},
        {"malformed number", "X(1.E)", 256},
        {"reference without digits", "X(#)", 256},
        {"unterminated enumeration", "X(.T)", 256},
        {"unexpected byte", "X(@)", 256},
        {"no type name", "(1)", 256},
        {"complex instance not closed", "(A(1) B(2)", 256},
        {"empty complex instance", "()", 256},
        {"nesting beyond the limit", "X(((1)))", 2},
        {"more attributes than fit", manyAttributes, 256},
    };
    for (const auto& c : cases) {
        // A new scanner for each row keeps the parts of one body from affecting the verdict on the
        // next.
        StepEntityScan scan;
        EXPECT_FALSE(scan.scan(c.m_body, c.m_maxNesting)) << c.m_name;
    }
}

TEST(StepEntityScan, PartsByNameAndDecodedText)
{
    StepEntityScan scan;
    ASSERT_TRUE(scan.scan("(PRODUCT_DEFINITION('\\X2\\03B1\\X0\\''s','',#3) "
                          "PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS((#8,#9)))"));
    const auto* pd = scan.part("PRODUCT_DEFINITION");
    // Must be fatal, because the next lines dereference the pointer; part() returns null for a
    // name the entity does not have.
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ((*pd)[0].decodedString(), u"\u03B1's");
    EXPECT_EQ((*pd)[2].reference(), 3u);
    // Both part names begin with PRODUCT, so this shows that part() matches the whole name and not
    // a prefix.
    EXPECT_EQ(scan.part("PRODUCT"), nullptr);
    const auto* docs = scan.part("PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS");
    ASSERT_NE(docs, nullptr);
    // A nested list is kept as text, here (#8,#9), and is split into items only when a cursor
    // walks it.
    StepListCursor cursor((*docs)[0].m_list);
    StepAttribute item;
    std::vector<std::uint64_t> ids;
    while (cursor.next(item))
        ids.push_back(item.reference());
    // next() returns false both at the end of the list and at a malformed item, so a caller has to
    // ask failed() afterwards to know whether the list was read completely.
    EXPECT_FALSE(cursor.failed());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{8, 9}));

    // Typed values read through, as StepValue does, when they hold one item.
    ASSERT_TRUE(scan.scan("X(LABEL('a'),POSITIVE_LENGTH_MEASURE(LENGTH_MEASURE(25)),LIST_OF(1,2))"));
    // The same scanner is used for a second body, so index 0 now means the new entity's X part and
    // nothing of the earlier two parts may remain.
    EXPECT_EQ(scan.parameters(0)[0].decodedString(), u"a");
    // Reading passes through both wrappers to the integer 25 and returns it as a double, while
    // text() below still gives the outermost type name.
    EXPECT_EQ(scan.parameters(0)[1].number(), 25.0);
    // LIST_OF holds two items, so there is no single value to read through to and number() falls
    // back to 0.0.
    EXPECT_EQ(scan.parameters(0)[2].number(), 0.0);
    EXPECT_EQ(scan.parameters(0)[1].text(), "POSITIVE_LENGTH_MEASURE");
}

TEST(StepListCursor, StopsAtTheEndAndAtMalformedItems)
{
    // Items ahead of a malformed one are still delivered: (1, @) yields i:1 and then fails. Text
    // that does not start a list fails without yielding anything, whereas an empty list, even with
    // a comment in it, is a normal end.
    const struct {
        const char* m_name;
        std::string m_list;
        std::string m_expected;
        bool m_failed;
    } cases[] = {
        {"empty", "()", "", false},
        {"empty with space", "( /* */ )", "", false},
        {"flat", "(#1, 'a', 2.5)", "#1 'a' r:2.5", false},
        {"nested items stay whole", "((1,2),X(3))", "L(1,2) T:X(3)", false},
        {"bad item", "(1, @)", "i:1", true},
        {"not a list", "#5", "", true},
    };
    for (const auto& c : cases) {
        StepListCursor cursor(c.m_list);
        StepAttribute item;
        std::string got;
        while (cursor.next(item))
            got += (got.empty() ? "" : " ") + describe(item);
        EXPECT_EQ(got, c.m_expected) << c.m_name;
        EXPECT_EQ(cursor.failed(), c.m_failed) << c.m_name;
    }
}

// The scanner and decode() agree on each value.
void expectSame(const StepValue& v, const StepAttribute& a, const std::string& where)
{
    // The switch below reads both sides by v's kind, so a mismatch must stop here. A fatal
    // assertion leaves just this call: the caller, including an outer level of the recursion,
    // carries on. The casts let a failure print the kinds as numbers.
    ASSERT_EQ(static_cast<int>(v.kind()), static_cast<int>(a.kind())) << where;
    switch (v.kind()) {
    case StepValueKind::Reference: EXPECT_EQ(v.reference(), a.reference()) << where; break;
    case StepValueKind::Integer: EXPECT_EQ(v.integer(), a.m_integer) << where; break;
    // The comparison is exact, so both readers must convert the digits to the same double. It does
    // not tell -0. from 0., which compare equal.
    case StepValueKind::Real: EXPECT_EQ(v.number(), a.number()) << where; break;
    case StepValueKind::String:
        EXPECT_EQ(v.text(), a.m_text) << where;
        EXPECT_EQ(v.decodedString(), a.decodedString()) << where;
        break;
    case StepValueKind::Enumeration:
    case StepValueKind::Binary: EXPECT_EQ(v.text(), a.m_text) << where; break;
    case StepValueKind::List:
    case StepValueKind::Typed: {
        // Typed values share the list branch because their arguments are also held as list text;
        // the type name is the one thing extra to compare.
        if (v.kind() == StepValueKind::Typed) {
            EXPECT_EQ(v.text(), a.m_text) << where;
        }
        // Compared on the container itself, before its items, to check that both sides read
        // through single-item wrappers alike, as in LABEL(LABEL(LABEL('deep'))), and fall back
        // alike when they cannot.
        EXPECT_EQ(v.number(), a.number()) << where;
        EXPECT_EQ(v.decodedString(), a.decodedString()) << where;
        // The decoder has the items ready in a vector, while the scanner's side is parsed one by
        // one here. Each nested list recurses with its own cursor, and the position is added to
        // the label, so "/2/0" names the first item of the third item.
        StepListCursor cursor(a.m_list);
        StepAttribute item;
        std::size_t k = 0;
        while (cursor.next(item)) {
            // Guards the index below in case the cursor yields more items than the decoder; the
            // count check after the loop catches the opposite case.
            ASSERT_LT(k, v.items().size()) << where;
            expectSame(v.items()[k], item, where + "/" + std::to_string(k));
            ++k;
        }
        EXPECT_FALSE(cursor.failed()) << where;
        EXPECT_EQ(k, v.items().size()) << where;
        break;
    }
    case StepValueKind::Unset:
    case StepValueKind::Derived: break;
    }
}

void expectScanMatchesDecode(const StepFile& file, std::uint64_t id, const std::string& where)
{
    StepEntityScan scan;
    // The nesting limit comes from the file's own options, so that scan() and decode() are held to
    // the same depth.
    const bool scanned = scan.scan(file.entityBody(id), file.options().m_maxNesting);
    const auto decoded = file.decode(id);
    // The agreement is one-sided. If decode() refuses, scan() must refuse too; if only scan()
    // refuses, that is accepted, because callers can fall back to decode(). Which bodies scan()
    // has to accept is therefore fixed by the table in YieldsTheTopLevelParametersAsWritten.
    if (!decoded) {
        EXPECT_FALSE(scanned) << where << ": scanned what decode refuses";
        return;
    }
    if (!scanned)
        return; // larger than the scanner's room: decode() reads it
    const StepEntityInstance& inst = decoded.value();
    // The part count here and the parameter count below are fatal checks because the loops index
    // both results with the same k and i.
    ASSERT_EQ(scan.complex(), inst.m_complex) << where;
    ASSERT_EQ(scan.partCount(), inst.m_parts.size()) << where;
    for (std::size_t k = 0; k < scan.partCount(); ++k) {
        EXPECT_EQ(scan.partName(k), inst.m_parts[k].m_typeName) << where;
        const auto& params = inst.m_parts[k].m_parameters;
        ASSERT_EQ(scan.parameters(k).size(), params.size()) << where;
        for (std::size_t i = 0; i < params.size(); ++i)
            expectSame(params[i], scan.parameters(k)[i],
                       where + " part " + std::to_string(k) + " #" + std::to_string(i));
    }
}

TEST(StepEntityScan, AgreesWithDecodeOnEdgeCasesOfTheText)
{
    // The second row has 9223372036854775808, one more than a signed 64-bit integer can hold, next
    // to -9223372036854775808, which is exactly the smallest one. In the fifth row the first
    // string is not valid UTF-8 and the second is. X(#1 #2) lacks its comma and takes the refusal
    // path of the scanner.
    const char* bodies[] = {
        "PRODUCT('a''b','\\X2\\03B1\\X0\\','',(#2))",
        "X(1E400,-0.,9223372036854775808,-9223372036854775808,00012)",
        "X(LABEL(LABEL(LABEL('deep'))),DUMMY((1,2)),(((('x')))))",
        "X('it's here', 'end')",
        "X('\xC4\xE5\xF2','\xD0\x94')",
        "(A() B(#1,(2,3)) C(.T.))",
        "X(\"\",\"3F\")",
        "X(#1 #2)",
        "X(+.5,.5,5.)",
    };
    // Bodies are numbered from #1 in table order, so a label such as #4 in a failure means the
    // fourth row. After the loop id is one past the last entity, 10 for these nine rows, which is
    // why the check loop below stops before it.
    std::string data;
    std::uint64_t id = 1;
    for (const char* b : bodies)
        data += "#" + std::to_string(id++) + "=" + b + ";\n";
    auto file = StepFile::fromMemory("edge.stp", steptest::wrapData(data));
    ASSERT_TRUE(file) << file.error().m_reason;
    for (std::uint64_t k = 1; k < id; ++k)
        expectScanMatchesDecode(file.value(), k, "#" + std::to_string(k));
}

// Every entity of every sample file: what the scanner accepts decodes to
// the same values, and what decode() refuses the scanner refuses too.
TEST(StepEntityScan, AgreesWithDecodeOnEverySampleEntity)
{
    std::vector<fs::path> files;
    std::error_code ec;
    const fs::path dir = steptest::dataDir();
    // A missing or unreadable directory leaves the list empty and ends in the skip below instead
    // of a failure. Extensions are compared with case, so a file ending in .STP is passed over.
    if (!dir.empty() && fs::is_directory(dir, ec)) {
        for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
            const auto ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".stp" || ext == ".step"))
                files.push_back(entry.path());
        }
    }
    if (files.empty())
        GTEST_SKIP() << "no STEP sample data at " << dir;
    // Directory iteration has no guaranteed order; sorting makes the first reported failure the
    // same on each run.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        auto file = StepFile::open(path.string());
        if (!file)
            continue; // the malformed samples are the other tests' business
        // Ids are gathered first and compared after the walk, so no decoding happens inside the
        // forEachEntity callback.
        std::vector<std::uint64_t> ids;
        file.value().forEachEntity([&](std::uint64_t id, std::uint32_t) {
            ids.push_back(id);
            return true;
        });
        for (const auto id : ids) {
            expectScanMatchesDecode(file.value(), id, path.filename().string() + " #" + std::to_string(id));
            // Assertions in the helpers return only from the helper, so without this check one
            // scanner error could be reported for thousands of entities. HasFailure() also sees
            // the non-fatal EXPECT failures.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Entities the scanner refuses are decoded instead, with the same result:
// the same assembly once plain and once with every structure entity
// padded beyond the scanner's room.
TEST(StepProductStructureFastPath, RefusedEntitiesGiveTheSameStructure)
{
    // Builds one top product with one bolt placed in it. pad begins with a comma, so it has to
    // follow an existing parameter inside the parentheses; LENGTH_UNIT(), for example, could not
    // take it. In the complex instances one part carries the padding, which is enough to make the
    // whole entity too large. The contexts #90 to #92 stay unpadded.
    const auto assembly = [](const std::string& pad) {
        return steptest::wrapData(
            "#1=PRODUCT('top','Top \\X2\\03B1\\X0\\',''," + std::string("(#90)") + pad +
            ");\n"
            "#2=PRODUCT_DEFINITION_FORMATION('','',#1" +
            pad +
            ");\n"
            "#3=PRODUCT_DEFINITION('d','',#2,#91" +
            pad +
            ");\n"
            "#4=PRODUCT('bolt','Bolt','',(#90)" +
            pad +
            ");\n"
            "#5=PRODUCT_DEFINITION_FORMATION('','',#4" +
            pad +
            ");\n"
            "#6=PRODUCT_DEFINITION('d','',#5,#91" +
            pad +
            ");\n"
            "#7=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u1','bolt:1','',#3,#6,$" +
            pad +
            ");\n"
            "#8=PRODUCT_DEFINITION_SHAPE('','',#7" +
            pad +
            ");\n"
            "#10=SHAPE_REPRESENTATION('',(#20),#30" +
            pad +
            ");\n"
            "#11=SHAPE_REPRESENTATION('',(#21),#30" +
            pad +
            ");\n"
            "#12=PRODUCT_DEFINITION_SHAPE('','',#3" +
            pad +
            ");\n"
            "#13=PRODUCT_DEFINITION_SHAPE('','',#6" +
            pad +
            ");\n"
            "#14=SHAPE_DEFINITION_REPRESENTATION(#12,#10" +
            pad +
            ");\n"
            "#15=SHAPE_DEFINITION_REPRESENTATION(#13,#11" +
            pad +
            ");\n"
            "#16=( REPRESENTATION_RELATIONSHIP('','',#11,#10" +
            pad +
            ")"
            "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#17)SHAPE_REPRESENTATION_RELATIONSHIP() );\n"
            "#17=ITEM_DEFINED_TRANSFORMATION('','',#21,#22" +
            pad +
            ");\n"
            "#18=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#16,#8" +
            pad +
            ");\n"
            "#20=AXIS2_PLACEMENT_3D('',#40,#41,#42" +
            pad +
            ");\n"
            "#21=AXIS2_PLACEMENT_3D('',#40,#41,#42" +
            pad +
            ");\n"
            "#22=AXIS2_PLACEMENT_3D('',#43,#44,#45" +
            pad +
            ");\n"
            "#30=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#31)) "
            "REPRESENTATION_CONTEXT('',''" +
            pad +
            ") );\n"
            "#31=( CONVERSION_BASED_UNIT('INCH',#32" +
            pad +
            ") LENGTH_UNIT() NAMED_UNIT(*) );\n"
            "#32=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#33" +
            pad +
            ");\n"
            "#33=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE." +
            pad +
            ") );\n"
            "#40=CARTESIAN_POINT('',(0.,0.,0.)" +
            pad +
            ");\n"
            "#41=DIRECTION('',(0.,0.,1.)" +
            pad +
            ");\n"
            "#42=DIRECTION('',(1.,0.,0.)" +
            pad +
            ");\n"
            "#43=CARTESIAN_POINT('',(10.,20.,30.)" +
            pad +
            ");\n"
            "#44=DIRECTION('',(0.,0.,1.)" +
            pad +
            ");\n"
            "#45=DIRECTION('',(0.,1.,0.)" +
            pad +
            ");\n"
            "#90=PRODUCT_CONTEXT('',#92,'mechanical');\n"
            "#91=PRODUCT_DEFINITION_CONTEXT('part definition',#92,'design');\n"
            "#92=APPLICATION_CONTEXT('');\n");
    };
    // kMaxAttributes extra unset values on top of at least one real parameter always exceed the
    // scanner's room, whatever the constant is. The values are $ and come last, so the parameters
    // that carry meaning keep their positions.
    std::string pad;
    for (std::size_t k = 0; k < StepEntityScan::kMaxAttributes; ++k)
        pad += ",$";
    auto plainFile = StepFile::fromMemory("plain.stp", assembly(""));
    auto paddedFile = StepFile::fromMemory("padded.stp", assembly(pad));
    ASSERT_TRUE(plainFile) << plainFile.error().m_reason;
    ASSERT_TRUE(paddedFile) << paddedFile.error().m_reason;
    auto plain = StepProductStructure::build(plainFile.value());
    auto padded = StepProductStructure::build(paddedFile.value());
    ASSERT_TRUE(plain) << plain.error().m_reason;
    ASSERT_TRUE(padded) << padded.error().m_reason;
    // The same literal checks run on both structures, since comparing them just with each other
    // would also pass if both were wrong in the same way.
    for (const auto* s : {&plain.value(), &padded.value()}) {
        ASSERT_EQ(s->products().size(), 2u);
        EXPECT_EQ(s->products()[0].m_name, u"Top \u03B1");
        ASSERT_EQ(s->usages().size(), 1u);
        EXPECT_EQ(s->usages()[0].m_name, u"bolt:1");
        EXPECT_TRUE(s->usages()[0].m_hasPlacement);
        // The unit is found through a chain: context #30 names #31, a conversion unit called INCH,
        // whose factor #32 is 25.4 of the millimetre unit #33. The name is expected in lower case.
        EXPECT_EQ(s->lengthUnit().m_name, "inch");
        EXPECT_DOUBLE_EQ(s->lengthUnit().m_toMillimetre, 25.4);
    }
    EXPECT_EQ(plain.value().usages()[0].m_transform, padded.value().usages()[0].m_transform);
    // Row by row, with the translation in the last column. #21 is the identity placement; #22 sits
    // at (10,20,30) with Z (0,0,1) and X (0,1,0), so Y is Z cross X = (-1,0,0). The columns are
    // thus X, Y, Z and the origin. The origin stays in the file's inches: 10, not 254.
    const StepMatrix4 expected = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    EXPECT_EQ(plain.value().usages()[0].m_transform, expected);
    EXPECT_EQ(plain.value().definitions()[0].m_shapeRepresentations,
              padded.value().definitions()[0].m_shapeRepresentations);
}

} // namespace

namespace
{

// Enough instances that the structure's entities are read on worker
// threads (digests, shape contexts, placements); every instance is put at
// a place of its own, so a digest or placement taken for the wrong
// instance shows.
TEST(StepProductStructureFastPath, ManyInstancesReadOnWorkerThreads)
{
    constexpr int kInstances = 2500;
    // The fixed part of the model: two products, their definitions and shapes, and the shared
    // placement #13 at the origin with both axes unset. SI_UNIT($,.METRE.) has no prefix, so the
    // unit is the plain metre.
    std::string data = "#1=PRODUCT('top','Top','',(#9));\n"
                       "#2=PRODUCT_DEFINITION_FORMATION('','',#1);\n"
                       "#3=PRODUCT_DEFINITION('d','',#2,#9);\n"
                       "#4=PRODUCT('pin','Pin','',(#9));\n"
                       "#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n"
                       "#6=PRODUCT_DEFINITION('d','',#5,#9);\n"
                       "#7=PRODUCT_DEFINITION_SHAPE('','',#3);\n"
                       "#8=PRODUCT_DEFINITION_SHAPE('','',#6);\n"
                       "#9=APPLICATION_CONTEXT('');\n"
                       "#10=SHAPE_REPRESENTATION('',(#13),#16);\n"
                       "#11=SHAPE_REPRESENTATION('',(#13),#16);\n"
                       "#12=SHAPE_DEFINITION_REPRESENTATION(#7,#10);\n"
                       "#13=AXIS2_PLACEMENT_3D('',#14,$,$);\n"
                       "#14=CARTESIAN_POINT('',(0.,0.,0.));\n"
                       "#15=SHAPE_DEFINITION_REPRESENTATION(#8,#11);\n"
                       "#16=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#17)) "
                       "REPRESENTATION_CONTEXT('','') );\n"
                       "#17=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.) );\n";
    // Instance ids start clear of the fixed #1 to #17 and advance by 10, of which offsets 0 to 6
    // are used, so no two entities collide. For k = 3 the usage is #130 and its point #136.
    std::uint64_t id = 100;
    for (int k = 0; k < kInstances; ++k) {
        // Captures id by reference, so each use must come before id is advanced at the end of the
        // loop body.
        const auto at = [&](std::uint64_t offset) { return "#" + std::to_string(id + offset); };
        data += at(0) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u','pin:" + std::to_string(k) + "','',#3,#6,$);\n";
        data += at(1) + "=PRODUCT_DEFINITION_SHAPE('','',#" + std::to_string(id) + ");\n";
        data += at(2) + "=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(" + at(3) + "," + at(1) + ");\n";
        data += at(3) +
                "=( REPRESENTATION_RELATIONSHIP('','',#11,#10) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" +
                at(4) + ") SHAPE_REPRESENTATION_RELATIONSHIP() );\n";
        data += at(4) + "=ITEM_DEFINED_TRANSFORMATION('','',#13," + at(5) + ");\n";
        data += at(5) + "=AXIS2_PLACEMENT_3D(''," + at(6) + ",$,$);\n";
        // The dot after the number makes it a STEP real: k = 3 gives (3.,0.,-1.), a position that
        // belongs to this instance alone.
        data += at(6) + "=CARTESIAN_POINT('',(" + std::to_string(k) + ".,0.,-1.));\n";
        id += 10;
    }
    auto file = StepFile::fromMemory("many.stp", steptest::wrapData(data));
    ASSERT_TRUE(file) << file.error().m_reason;
    auto built = StepProductStructure::build(file.value());
    ASSERT_TRUE(built) << built.error().m_reason;
    const auto& s = built.value();
    ASSERT_EQ(s.usages().size(), static_cast<std::size_t>(kInstances));
    EXPECT_EQ(s.lengthUnit().m_name, "metre");
    for (int k = 0; k < kInstances; ++k) {
        // Usage k must be the k-th one in the file, so results read on several threads have to end
        // up in file order. Both the name and the X offset carry k, which shows a swap of either
        // one.
        const StepUsage& u = s.usages()[static_cast<std::size_t>(k)];
        EXPECT_EQ(u.m_name, asciiToUtf16("pin:" + std::to_string(k))) << k;
        EXPECT_TRUE(u.m_hasPlacement) << k;
        // Elements 3 and 11 are the X and Z translation in the row-by-row layout. Whole numbers of
        // this size are exact in a double, so plain equality is enough.
        EXPECT_EQ(u.m_transform[3], k) << k;
        EXPECT_EQ(u.m_transform[11], -1.0) << k;
    }
    // The instances all use the same pin definition #6, yet the parent keeps one child entry for
    // each usage and does not merge them.
    EXPECT_EQ(s.definitions()[0].m_children.size(), static_cast<std::size_t>(kInstances));
}

} // namespace
