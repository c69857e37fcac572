// asmrep's one voice on standard error, in-process: the form of every
// error and warning, the escaping of what they name, the same escaping in
// terminal text, and bom's cells, whose escapes read back unambiguously.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Asmrep.h"
#include "AsmrepBomTable.h"
#include "AsmrepCommon.h"
#include "AsmrepMessages.h"
#include "AsmrepToolLog.h"
#include "StepStructureFixtures.h"
#include "ZEMBLog.h"
#include "ZEMBTestSupport.h"

namespace
{

const char* const kEsc = "\x1B";
const char* const kLineSeparator = "\xE2\x80\xA8"; // U+2028
const char* const kRightToLeft = "\xE2\x80\xAE";   // U+202E

TEST(AsmrepVoice, OneFormWithFileAndMessageEscapedAlike)
{
    struct Row {
        const char* m_case;
        bool m_warning;
        std::string m_file;
        std::string m_message;
        std::string m_line;
    };
    const std::vector<Row> rows = {
        {"error about a file", false, "car.stp", "referenced file wheel.stp is missing",
         "asmrep: car.stp: referenced file wheel.stp is missing"},
        {"warning about a file", true, "car.stp", "packed without 2 missing files",
         "asmrep: warning: car.stp: packed without 2 missing files"},
        {"a message that names its file", false, "", "car.stp:12: expected ';'", "asmrep: car.stp:12: expected ';'"},
        {"ESC in the file", false, std::string("a") + kEsc + "[2J.stp", "changed while being read",
         "asmrep: a\\x1B[2J.stp: changed while being read"},
        {"line separator in a name", true, "car.stp",
         std::string("part 'wheel") + kLineSeparator + "rim' was not converted",
         "asmrep: warning: car.stp: part 'wheel\\u2028rim' was not converted"},
        {"right-to-left override in the file", false, std::string("bolt") + kRightToLeft + "pts.exe", "cannot write",
         "asmrep: bolt\\u202Epts.exe: cannot write"},
        {"every bidirectional control", false, "",
         "\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xA9\xE2\x81\xA6\xE2\x81\xA7"
         "\xE2\x81\xA8\xE2\x81\xA9\xD8\x9C",
         "asmrep: \\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u2029\\u2066\\u2067\\u2068\\u2069\\u061C"},
        {"their neighbours shown as they are", false, "", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x80\x8D\xE2\x81\xAA",
         "asmrep: \xE2\x80\xA7\xE2\x80\xAF\xE2\x80\x8D\xE2\x81\xAA"},
        {"C1 control and a line break", false, "x.stp",
         "name \xC2\x9B"
         "1;2\nnext",
         "asmrep: x.stp: name \\u009B1;2\\x0Anext"},
        // Escaped text is ASCII: a name escaped before it reaches the
        // printer is shown the same, and a backslash stays one.
        {"already escaped", false, AsmrepShown(std::string("a") + kEsc), "C:\\parts\\bolt.stp \\x1B",
         "asmrep: a\\x1B: C:\\parts\\bolt.stp \\x1B"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AsmrepMessageLine(row.m_warning, row.m_file, row.m_message), row.m_line) << row.m_case;
    }
}

TEST(AsmrepVoice, PrintersWriteOneLineEach)
{
    testing::internal::CaptureStderr();
    AsmrepError(std::string("a") + kRightToLeft + ".stp", "the qualifier '%s' names %zu parts", "bolt", std::size_t{2});
    AsmrepWarning(std::string("x.stp: ") + kEsc + "]0;title");
    AsmrepUsageError("asmrep bom", std::string("unknown column '") + kEsc + "'");
    AsmrepUsageError("asmrep pack", "expected FILE and OUTDIR", "asmrep pack FILE [OUTDIR] [options]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "asmrep: a\\u202E.stp: the qualifier 'bolt' names 2 parts\n"
              "asmrep: warning: x.stp: \\x1B]0;title\n"
              "asmrep bom: unknown column '\\x1B'\n"
              "asmrep pack: expected FILE and OUTDIR\nusage: asmrep pack FILE [OUTDIR] [options]\n");
}

// The library's two messages and the reader's reach standard error through
// the same printer while a command converts.
TEST(AsmrepVoice, TheLogSpeaksWithTheSameVoice)
{
    testing::internal::CaptureStderr();
    {
        AsmrepToolLog log(std::string("out") + kLineSeparator + ".stp");
        ZEMBWarning::Printf("%s", "Target document file name changed from Unicode to Ascii by replacing Unicode "
                                  "characters with _.");
        ZEMBError::Printf("Part with QualificationName %s is not found in MP Process.",
                          (std::string("bolt") + kEsc).c_str());
        EXPECT_TRUE(log.Reported());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "asmrep: warning: out\\u2028.stp: Target document file name changed from Unicode to Ascii by "
              "replacing Unicode characters with _.\n"
              "asmrep: out\\u2028.stp: Part with QualificationName bolt\\x1B is not found in MP Process.\n");
}

// A part named ESC + "X" beside one named with the text "\x1BX": one cell
// each, told apart in CSV and TSV; the backslash is written \\ in both.
TEST(AsmrepVoice, BomCellsTellAnEscapeFromItsText)
{
    ZEMBTempDir temp;
    struct Row {
        const char* m_case;
        const char* m_stepName; // as the STEP file writes it
        const char* m_csv;
        const char* m_tsv;
    };
    const Row rows[] = {
        {"ESC", "A\\X\\1BX", "A\\x1BX", "A\\x1BX"},
        {"the text of an escape", "A\\\\x1BX", "A\\\\x1BX", "A\\\\x1BX"},
        {"a backslash before an escape", "A\\\\\\X\\1B", "A\\\\\\x1B", "A\\\\\\x1B"},
        {"right-to-left override", "A\\X2\\202E\\X0\\B", "A\\u202EB", "A\\u202EB"},
        {"tab and comma", "A\\X\\09B,C", "\"A\tB,C\"", "A\\tB,C"},
    };
    std::vector<std::string> csvCells;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_case);
        std::string text = step_fixtures::NestedAssembly(1, 1);
        const std::string leaf = "PRODUCT('leaf','leaf'";
        text.replace(text.find(leaf), leaf.size(), std::string("PRODUCT('leaf','") + row.m_stepName + "'");
        const std::string file = temp.AddFile(std::string("p") + std::to_string(csvCells.size()) + ".stp", text);
        AsmrepStructure structure;
        std::string error;
        ASSERT_TRUE(AsmrepReadFile(file, AsmrepFinderSettings(), structure, error)) << error;
        for (const char* format : {"csv", "tsv"}) {
            AsmrepBomSettings settings;
            settings.m_format = format;
            settings.m_columns = "name";
            std::vector<AsmrepBomColumn> columns;
            ASSERT_TRUE(AsmrepBomColumns(settings, columns, error)) << error;
            const std::string table = AsmrepBomTable(structure, file, settings, columns);
            const std::string end = settings.m_format == "csv" ? "\r\n" : "\n";
            EXPECT_EQ(table, "name" + end + (settings.m_format == "csv" ? row.m_csv : row.m_tsv) + end) << format;
        }
        csvCells.push_back(row.m_csv);
    }
    EXPECT_NE(csvCells[0], csvCells[1]);
}

} // namespace
