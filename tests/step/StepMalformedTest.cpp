/*
 * Feeds broken STEP texts to the reader and checks that each one fails with the right file, line,
 * column and reason. A table drives most of it: firstError takes a text through indexing and then
 * either decoding or building the product structure, and returns the first error met. Expected
 * positions are counted from kFirst, the line of the first entity, so they hold only while the
 * headers put before the data keep their number of lines. The remaining tests open real paths: one
 * that does not exist, and files with a line of 100 MB.
 */
#include <StepFile.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace
{

// The step expected to report the error. Index errors come from opening the text, Decode errors
// from reading the parameters of #1, and Structure errors from linking products.
enum class Stage { Index, Decode, Structure };

struct MalformedCase {
    const char* m_name;
    // A std::string, since one case contains zero bytes and is built with an explicit length.
    std::string m_text;
    Stage m_stage;
    std::uint64_t m_line;
    // Lines and columns count from 1, and columns count bytes. In "#1=A(1,\x01);" the stray byte
    // is the eighth.
    std::uint64_t m_column;
    // Only a part of the reason, searched for within the full text.
    const char* m_reason;
};

// Seven lines and no trailer, for texts that must break off early. The cases built on it also use
// kFirst, so it must have as many lines as the header that wrapData writes.
const std::string kHeader = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                            "FILE_NAME('t','',(''),(''),'','','');\nFILE_SCHEMA(('S'));\nENDSEC;\nDATA;\n";
constexpr std::uint64_t kFirst = steptest::kWrapHeaderLines + 1;

// Two complete products, #12 and #22 being their definitions. #1 and #3 are referenced but not
// defined, and the structure cases rely on the build not stopping at them. Its seven lines put an
// added #30 on kFirst + 7.
const std::string kProducts = "#2=PRODUCT_CONTEXT('',#1,'');\n"
                              "#10=PRODUCT('A','A','',(#2));\n#11=PRODUCT_DEFINITION_FORMATION('','',#10);\n"
                              "#12=PRODUCT_DEFINITION('','',#11,#3);\n"
                              "#20=PRODUCT('B','B','',(#2));\n#21=PRODUCT_DEFINITION_FORMATION('','',#20);\n"
                              "#22=PRODUCT_DEFINITION('','',#21,#3);\n"; // lines kFirst .. kFirst + 6

std::optional<StepError> firstError(const MalformedCase& c)
{
    auto file = StepFile::fromMemory("demo.stp", c.m_text);
    if (!file)
        return file.error();
    // Decoding is on demand, so a Decode case must open without error and have its fault in #1.
    if (c.m_stage == Stage::Decode) {
        auto inst = file.value().decode(1);
        if (!inst)
            return inst.error();
        return std::nullopt;
    }
    auto ps = StepProductStructure::build(file.value());
    if (!ps)
        return ps.error();
    return std::nullopt;
}

TEST(StepMalformed, EachInputGivesItsLocatedError)
{
    // Column 261 is the 256th inner parenthesis (261 - 5), or the 257th with the one that opens
    // the parameters. The depth goes far beyond that, so a reader recursing without a limit would
    // exhaust its stack.
    const std::string deep = "#1=A(" + std::string(100000, '(') + std::string(100000, ')') + ");\n";
    // An unclosed construct is located where it opens, not where the text ends: the string in #5
    // at its quote, column 12, and the cut #2 at its number sign. A bad reference is located at
    // itself, column 49 in #30, and a cycle at the type name, column 5, of the usage that closes
    // it, which is #31 in the indirect case.
    const MalformedCase cases[] = {
        {"binary garbage",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\xFF\xFE",
                     11),
         Stage::Index, 1, 1, "not a STEP file"},
        {"missing header", "ISO-10303-21;\nDATA;\n#1=A();\nENDSEC;\nEND-ISO-10303-21;\n", Stage::Index, 2, 1,
         "missing HEADER section"},
        {"truncated inside an entity", kHeader + "#1=A('x');\n#2=PRODUCT_CONTEXT('',#", Stage::Index, kFirst + 1, 1,
         "unterminated entity instance #2"},
        {"truncated after an entity", kHeader + "#1=A('x');\n", Stage::Index, kFirst + 1, 1, "missing ENDSEC"},
        {"missing ENDSEC", kHeader + "#1=A();\nEND-ISO-10303-21;\n", Stage::Index, kFirst + 1, 1, "missing ENDSEC"},
        {"unterminated string", steptest::wrapData("#1=A();\n#5=PRODUCT('abc,'',(#2));\n"), Stage::Index, kFirst + 1,
         12, "unterminated string"},
        {"unterminated comment", steptest::wrapData("#1=A();\n  /* open\n#2=B();\n"), Stage::Index, kFirst + 1, 3,
         "unterminated comment"},
        {"duplicate id", steptest::wrapData("#1=A();\n#2=B();\n#1=C();\n"), Stage::Index, kFirst + 2, 1,
         "duplicate entity id #1"},
        {"duplicate id in a sorted run", steptest::wrapData("#1=A();\n#1=C();\n"), Stage::Index, kFirst + 1, 1,
         "duplicate entity id #1"},
        {"garbage between entities", steptest::wrapData("#1=A();\n\x80\x81#2=B();\n"), Stage::Index, kFirst + 1, 1,
         "unexpected byte 0x80"},
        {"missing equals sign", steptest::wrapData("#1 A();\n"), Stage::Index, kFirst, 4, "'=' expected after #1"},
        {"deep nesting", steptest::wrapData(deep), Stage::Decode, kFirst, 261, "lists nested too deeply"},
        {"garbage inside parameters", steptest::wrapData("#1=A(1,\x01);\n"), Stage::Decode, kFirst, 8,
         "unexpected byte 0x01"},
        {"unknown reference",
         steptest::wrapData(kProducts + "#30=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','','',#12,#99,$);\n"), Stage::Structure,
         kFirst + 7, 49, "unknown entity #99 referenced by #30"},
        {"usage of a non-definition",
         steptest::wrapData(kProducts + "#30=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','','',#12,#20,$);\n"), Stage::Structure,
         kFirst + 7, 49, "not a PRODUCT_DEFINITION"},
        {"assembly containing itself",
         steptest::wrapData(kProducts + "#30=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','','',#12,#12,$);\n"), Stage::Structure,
         kFirst + 7, 5, "cycle in the product structure: 'A' contains itself"},
        {"indirect cycle",
         steptest::wrapData(kProducts + "#30=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','','',#12,#22,$);\n"
                                        "#31=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','','',#22,#12,$);\n"),
         Stage::Structure, kFirst + 8, 5, "cycle in the product structure: 'A' contains itself"},
    };
    for (const auto& c : cases) {
        const auto e = firstError(c);
        ASSERT_TRUE(e.has_value()) << c.m_name;
        EXPECT_EQ(e->m_file, "demo.stp") << c.m_name;
        EXPECT_EQ(e->m_line, c.m_line) << c.m_name << ": " << e->message();
        EXPECT_EQ(e->m_column, c.m_column) << c.m_name << ": " << e->message();
        EXPECT_NE(e->m_reason.find(c.m_reason), std::string::npos) << c.m_name << ": " << e->message();
        // The message must begin with file:line:column. rfind with position 0 matches only at the
        // very start.
        const std::string prefix = "demo.stp:" + std::to_string(c.m_line) + ":" + std::to_string(c.m_column) + ": ";
        EXPECT_EQ(e->message().rfind(prefix, 0), 0u) << c.m_name << ": " << e->message();
    }
}

TEST(StepMalformed, MissingFileIsAnErrorWithoutPosition)
{
    auto file = StepFile::open("/nonexistent/dir/none.stp");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().m_line, 0u);
    EXPECT_NE(file.error().message().find("none.stp"), std::string::npos);
}

// A single 100 MB line: a huge entity that indexes in one pass, then an
// unterminated string at its end whose column must be exact.
TEST(StepMalformed, HundredMegabyteLine)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("step_long_line_" + std::to_string(std::random_device{}()) + ".stp");
    // The shifts apply from left to right: 104857600 / 8 = 13107200 repeats.
    const std::size_t points = 100u << 20 >> 3; // "0.25,1.," is eight bytes
    std::uint64_t column = 0;
    {
        // The inner block closes the stream, so all bytes are written before the file is opened.
        std::ofstream out(path, std::ios::binary);
        out << kHeader;
        std::string line = "#1=DESCRIPTIVE_REPRESENTATION_ITEM('big',(";
        line.reserve(points * 8 + 64);
        for (std::size_t i = 0; i < points; ++i)
            line += "0.25,1.,";
        line += "0.));";
        line += " #2=A(";
        // Taken before the quote is added: size + 1 is the column of the next byte, the opening
        // quote.
        column = line.size() + 1;
        line += "'never closed";
        out << line;
    }
    auto file = StepFile::open(path.string());
    std::filesystem::remove(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().m_line, kFirst);
    EXPECT_EQ(file.error().m_column, column);
    EXPECT_NE(file.error().m_reason.find("unterminated string"), std::string::npos) << file.error().message();
}

TEST(StepMalformed, HundredMegabyteLineThatIsValid)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("step_long_valid_" + std::to_string(std::random_device{}()) + ".stp");
    {
        std::ofstream out(path, std::ios::binary);
        out << kHeader << "#1=A('" << std::string(100u << 20, 'x') << "'); #2=B(#1);\nENDSEC;\nEND-ISO-10303-21;\n";
    }
    auto file = StepFile::open(path.string());
    // Removed before the checks so that a failure leaves no 100 MB file behind. The opened file
    // stays readable, because POSIX keeps the data while it is open or mapped.
    std::filesystem::remove(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file.value().entityCount(), 2u);
    // The body runs from the type name to the closing parenthesis: three bytes for A(' and two for
    // ') around the text.
    EXPECT_EQ(file.value().entityBody(1).size(), (100u << 20) + 5);
    EXPECT_EQ(file.value().references(2), (std::vector<std::uint64_t>{1}));
}

} // namespace
