// asmrep bom on chains of sub-assemblies that each use the next twice: the
// quantities come from the definition graph (2^40 pieces in no time), a
// count past 64 bits is said, not wrapped, and CSV quoting holds for names
// with commas, quotes and line breaks.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

// `levels` assemblies, each holding two instances of the next, down to one
// part named `leafName` (a STEP string: quotes doubled).
std::string Chain(int levels, const std::string& leafName = "Leaf")
{
    std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                       "FILE_NAME('chain.stp','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
                       "ENDSEC;\nDATA;\n#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                       "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n";
    int entity = 10;
    for (int i = 0; i <= levels; ++i) {
        const std::string name = i == levels ? leafName : "Level " + std::to_string(i);
        text += "#" + std::to_string(entity) + "=PRODUCT('p" + std::to_string(i) + "','" + name + "','',(#2));\n";
        text += "#" + std::to_string(entity + 1) + "=PRODUCT_DEFINITION_FORMATION('','',#" + std::to_string(entity) +
                ");\n";
        text += "#" + std::to_string(entity + 2) + "=PRODUCT_DEFINITION('design','',#" + std::to_string(entity + 1) +
                ",#3);\n";
        entity += 3;
    }
    for (int i = 0; i < levels; ++i) {
        for (int k = 0; k < 2; ++k) {
            text += "#" + std::to_string(entity++) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u" + std::to_string(k) +
                    "','u','',#" + std::to_string(12 + 3 * i) + ",#" + std::to_string(15 + 3 * i) + ",$);\n";
        }
    }
    return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(AsmrepBom, SharedSubAssembliesAreCountedNotWalked)
{
    ZEMBTempDir temp;
    const std::string path = temp.AddFile("chain.stp", Chain(40));
    AsmrepRun flat = RunAsmrep({"bom", path, "--columns", "qualifier,quantity"});
    EXPECT_EQ(flat.m_exitStatus, 0) << flat.Describe();
    EXPECT_EQ(flat.m_stdout, "qualifier,quantity\r\np40,1099511627776\r\n");

    // By levels each parent's two uses are one row with quantity 2.
    AsmrepRun levels = RunAsmrep({"bom", path, "--levels", "--columns", "level,qualifier,quantity"});
    EXPECT_EQ(levels.m_exitStatus, 0) << levels.Describe();
    const std::vector<std::string> lines = levels.StdoutLines();
    ASSERT_EQ(lines.size(), 41u) << levels.m_stdout;
    EXPECT_EQ(lines[1], "1,p1,2\r");
    EXPECT_EQ(lines[40], "40,p40,2\r");
}

TEST(AsmrepBom, AQuantityBeyondSixtyFourBitsIsSaidNotWrapped)
{
    ZEMBTempDir temp;
    const std::string path = temp.AddFile("chain.stp", Chain(70));
    AsmrepRun run = RunAsmrep({"bom", path, "--json"});
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    const nlohmann::json json = nlohmann::json::parse(run.m_stdout);
    ASSERT_EQ(json["rows"].size(), 1u);
    EXPECT_EQ(json["rows"][0]["quantity"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_NE(run.m_stderr.find(path + ": the number of instances and a quantity exceed 18446744073709551615"),
              std::string::npos)
        << run.m_stderr;
}

TEST(AsmrepBom, CsvQuotesWhatNeedsIt)
{
    ZEMBTempDir temp;
    const std::string path = temp.AddFile("chain.stp", Chain(1, "Nut \"M8\", zinc"));
    AsmrepRun run = RunAsmrep({"bom", path, "--columns", "name,quantity,unit"});
    EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
    EXPECT_EQ(run.m_stdout, "name,quantity,unit\r\n\"Nut \"\"M8\"\", zinc\",2,EA\r\n");
    AsmrepRun markdown = RunAsmrep({"bom", path, "--format", "markdown", "--columns", "name,quantity"});
    EXPECT_NE(markdown.m_stdout.find("| Nut \"M8\", zinc | 2 |\n"), std::string::npos) << markdown.m_stdout;
}

// A markdown cell renders as the name it holds: every character markdown
// reads as markup is escaped, and a backslash of the name is doubled before
// control characters are shown as escapes, so that a name holding the text
// "\x1B" never renders like one holding the character ESC.
TEST(AsmrepBom, MarkdownCellsRenderAsTheNamesTheyHold)
{
    struct Row {
        const char* m_case;
        const char* m_stepName; // as the STEP file writes it
        const char* m_cell;     // the cell's text in the table
    };
    const Row rows[] = {
        {"a pipe", "a|b", "a\\|b"},
        {"a backslash", "back\\\\slash", "back\\\\\\\\slash"},
        {"the character ESC", "esc\\X\\1B", "esc\\\\x1B"},
        {"the text \\x1B", "esc\\\\x1B", "esc\\\\\\\\x1B"},
        {"an entity", "A&amp;B", "A\\&amp;B"},
        {"emphasis and strikethrough", "*x* ~~y~~ _z_", "\\*x\\* \\~\\~y\\~\\~ \\_z\\_"},
        {"a link and a tag", "[l](u) <b>", "\\[l\\](u) \\<b>"},
        {"code", "`c`", "\\`c\\`"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_case);
        ZEMBTempDir temp;
        const std::string path = temp.AddFile("chain.stp", Chain(1, row.m_stepName));
        AsmrepRun run = RunAsmrep({"bom", path, "--format", "markdown", "--columns", "name,quantity"});
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        EXPECT_NE(run.m_stdout.find("| " + std::string(row.m_cell) + " | 2 |\n"), std::string::npos) << run.m_stdout;
    }
}

} // namespace
