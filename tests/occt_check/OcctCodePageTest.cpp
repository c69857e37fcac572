// The outside reader's view of names a split wrote from \X\ escapes of a
// local code page: with --encoding, Open CASCADE reads the real names in the
// split's assembly file and in each part file read alone. Its own code-page
// option (read.step.codepage) does not reach \X\ escapes, so the source
// itself cannot be read that way for a comparison. The reader names a
// product whose name has no ASCII character after its id, so every part
// name of the boards has an ASCII reference.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <gtest/gtest.h>

#include "AsmrepTestProcess.h"
#include "OcctStepModel.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

struct Board {
    const char* m_encoding;
    std::vector<std::string> m_parts; // UTF-8
};

const Board kBoards[] = {
    {"gbk", {"SOP8_\xE5\xA1\x91\xE4\xBD\x93", "\xE7\x94\xB5\xE9\x98\xBB R0603", "\xE7\x94\xB5\xE5\xAE\xB9 C0805"}},
    {"shift_jis",
     {"\xE3\x82\xB3\xE3\x83\x8D\xE3\x82\xAF\xE3\x82\xBF J1", "\xE8\xA1\xA8\xE7\xA4\xBA\xE6\x9D\xBF LCD",
      "\xE6\x8A\xB5\xE6\x8A\x97 R0603"}},
    {"windows-1251",
     {"\xD0\x9A\xD0\xBE\xD1\x80\xD0\xBF\xD1\x83\xD1\x81 K1", "\xD0\x9A\xD1\x80\xD1\x8B\xD1\x88\xD0\xBA\xD0\xB0 K2",
      "\xD0\x92\xD0\xB8\xD0\xBD\xD1\x82 \xD0\x9C"
      "3"}},
};

TEST(OcctCodePage, SplitPartFilesCarryTheNamesEncodingReads)
{
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    for (const Board& board : kBoards) {
        SCOPED_TRACE(board.m_encoding);
        ZEMBTempDir temp;
        const std::string stem = std::string("board-") + board.m_encoding;
        const std::string source = std::string(ZEMB_EXAMPLES_DIR) + "/codepages/" + stem + ".stp";
        const fs::path outdir = fs::path(temp.Path()) / "split";
        AsmrepRun split = RunProgram({ASMREP_PATH, "split", source, outdir.string(), "--encoding", board.m_encoding});
        ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();

        OcctStepModel assembly;
        std::string error;
        ASSERT_TRUE(assembly.Read((outdir / (stem + ".stp")).string(), error)) << error;
        const std::vector<std::string> names = assembly.Whole().m_productNames;
        const std::set<std::string> read(names.begin(), names.end());
        for (const std::string& part : board.m_parts) {
            EXPECT_EQ(read.count(part), 1u) << part;
            OcctStepModel alone;
            ASSERT_TRUE(alone.Read((outdir / (part + ".stp")).string(), error)) << error;
            EXPECT_EQ(alone.Whole().m_productNames, std::vector<std::string>{part});
        }
    }
}

} // namespace
