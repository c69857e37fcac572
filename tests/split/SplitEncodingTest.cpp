// Names stored as raw 8-bit bytes in a writer's own code page: read as the
// code page --encoding names or, by default, as the one detected; the split
// writes them as \X2\ escapes in every file and names the part files with
// the decoded names.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <set>

#include "AsmrepTestSupport.h"
#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

// Converts UTF-8 test literals into the raw bytes a writer using codePage would have stored.
// Failures are recorded with EXPECT_NE, which doesn't stop the caller, so a bad conversion shows
// up as a test failure carrying the code page name.
std::string Transcode(const std::string& utf8, const char* codePage)
{
    iconv_t cd = iconv_open(codePage, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << codePage;
    std::string in = utf8;
    // Four output bytes per input byte leaves ample room for the code pages used here: 螺栓 is 6
    // bytes in UTF-8, so the buffer holds 24, and its GBK form fills only 4 of them.
    std::string out(in.size() * 4, '\0');
    char* inPointer = in.data();
    std::size_t inLeft = in.size();
    char* outPointer = out.data();
    std::size_t outLeft = out.size();
    // iconv advances both pointers and counts down both sizes as it converts. It returns the
    // size_t value of -1 on error, otherwise a count of irreversible conversions.
    EXPECT_NE(iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<std::size_t>(-1)) << codePage;
    iconv_close(cd);
    // outLeft is now the unused tail, so for 螺栓 in GBK this keeps 24 - 20 = 4 bytes and drops the
    // zero padding.
    out.resize(out.size() - outLeft);
    return out;
}

// No byte of 0x80 or above: every name is escaped.
bool PlainAscii(const std::string& text)
{
    for (char c : text) {
        // Plain char may be signed, in which case a byte such as 0x95 would be negative and slip
        // under the limit without the cast.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Collects the names into a set, so comparisons ignore the order of the bill of materials and the
// number of lines sharing a name.
std::set<std::string> BomNames(const TestJson& info)
{
    std::set<std::string> names;
    for (const TestJson& line : info["bom"].Items()) {
        names.insert(line["name"].String());
    }
    return names;
}

// Every .stp file the split wrote holds only ASCII, and the manifest names
// the part files.
std::set<std::string> ExpectEscapedSplit(const std::string& outdir, const std::string& stem, const std::string& row)
{
    // Holds only what the manifest lists as parts. The directory scan further down takes in the
    // assembly file as well, so the escaping check is wider than the returned set.
    std::set<std::string> files;
    TestJson manifest;
    EXPECT_TRUE(ReadManifest(outdir, stem, manifest)) << row;
    for (const TestJson& part : manifest["parts"].Items()) {
        files.insert(part["file"].String());
        EXPECT_EQ(part["status"].String(), "written") << row << " " << part["file"].String();
    }
    // Looks only at the top level of outdir, and entries with another extension aren't checked for
    // ASCII.
    for (const auto& entry : fs::directory_iterator(outdir)) {
        if (entry.path().extension() == ".stp") {
            EXPECT_TRUE(PlainAscii(ReadText(entry.path().string()))) << row << ": raw bytes in " << entry.path();
        }
    }
    return files;
}

// One code page under test. m_names are UTF-8, the form the tool is expected to report, and become
// raw bytes only through Transcode.
struct CodePageCase {
    const char* m_row;
    const char* m_iconv;    // how the test writes the names
    const char* m_option;   // --encoding given explicitly
    const char* m_detected; // what auto reports
    std::vector<std::string> m_names;
};

const CodePageCase kCodePageCases[] = {
    {"gbk",
     "GBK",
     "gbk",
     "gb18030",
     {"\xE8\x9E\xBA\xE6\xA0\x93", "\xE8\x9E\xBA\xE6\xAF\x8D",
      "\xE5\x9E\xAB\xE5\x9C\x88\xE7\x89\x87"}}, // 螺栓 螺母 垫圈片
    // 表 is 0x95 0x5C in Shift_JIS: a trail byte that looks like a backslash.
    {"shift_jis",
     "SHIFT_JIS",
     "shift_jis",
     "shift_jis",
     {"\xE3\x83\x9C\xE3\x83\xAB\xE3\x83\x88", "\xE8\xA1\xA8\xE7\xA4\xBA\xE6\x9D\xBF LCD",
      "\xE3\x83\x8A\xE3\x83\x83\xE3\x83\x88"}}, // ボルト 表示板 ナット
};

// Builds a source file with raw names for each row, checks info with and without --encoding, then
// splits the file and reads the resulting assembly back to see that the names survive the round
// trip.
TEST(SplitEncoding, NamesInAMultiByteCodePageAreDecodedAndEscaped)
{
    for (const CodePageCase& row : kCodePageCases) {
        SCOPED_TRACE(row.m_row);
        ZEMBTempDir temp;
        // Written with ASCII stand-ins, which are then replaced by the raw
        // bytes of the names in the code page.
        std::vector<FixturePart> parts;
        for (std::size_t i = 0; i < row.m_names.size(); ++i) {
            parts.push_back({"p" + std::to_string(i), "NAME" + std::to_string(i), 1, ""});
        }
        const std::string written = WriteFixtureAssembly(temp.Path() + "/engine.stp", parts);
        std::string text = ReadText(written);
        for (std::size_t i = 0; i < row.m_names.size(); ++i) {
            // The quotes are part of the match, so only a whole string literal is replaced and
            // 'NAME1' can't match the start of a longer name.
            const std::string standIn = "'NAME" + std::to_string(i) + "'";
            const std::string raw = "'" + Transcode(row.m_names[i], row.m_iconv) + "'";
            for (std::size_t at = text.find(standIn); at != std::string::npos; at = text.find(standIn, at)) {
                text.replace(at, standIn.size(), raw);
                at += raw.size();
            }
        }
        const std::string source = temp.Path() + "/engine-" + row.m_row + ".stp";
        // Binary mode keeps the bytes exactly as built. The temporary stream closes at the end of
        // the statement, so the file is complete before the tool reads it.
        std::ofstream(source, std::ios::binary) << text;
        const std::set<std::string> expected(row.m_names.begin(), row.m_names.end());

        for (bool automatic : {true, false}) {
            std::vector<std::string> args = {"info", source, "--json"};
            if (!automatic) {
                args.insert(args.end(), {"--encoding", row.m_option});
            }
            TestJson info;
            AsmrepRun run = RunAsmrepJson(args, info);
            EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
            EXPECT_EQ(BomNames(info), expected) << (automatic ? "auto" : row.m_option);
            EXPECT_EQ(info["encoding"].String(), automatic ? row.m_detected : row.m_option);
        }

        const std::string outdir = temp.Path() + "/out";
        AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "2"});
        // A failed split ends the whole test, including later rows, because the checks below need
        // its output directory.
        ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
        std::set<std::string> files;
        for (const std::string& name : row.m_names) {
            files.insert(name + ".stp");
        }
        EXPECT_EQ(ExpectEscapedSplit(outdir, "engine-" + std::string(row.m_row), row.m_row), files);
        TestJson result;
        RunAsmrepJson({"info", outdir + "/engine-" + std::string(row.m_row) + ".stp", "--json"}, result);
        EXPECT_EQ(BomNames(result), expected);
        EXPECT_TRUE(result["encoding"].IsNull()) << "the split is plain ASCII";
    }
}

// Skips its tests when the dataset file isn't present. GoogleTest builds a new fixture object for
// each test, so m_temp isn't shared between them.
class SplitRussian : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_source = std::string(ZEMB_STEP_DATA_DIR) + "/occt-dataset/bug31670_russian.stp";
        // The error_code overload reports a missing path as false instead of throwing, which leads
        // to the skip.
        std::error_code error;
        if (!fs::is_regular_file(m_source, error)) {
            GTEST_SKIP() << "no " << m_source;
        }
    }

    std::string m_source;
    ZEMBTempDir m_temp;
};

// Дет1 ... Дет8 in UTF-8, as the info and the part files show them.
std::vector<std::string> RussianParts(const std::string& prefix = "\xD0\x94\xD0\xB5\xD1\x82")
{
    std::vector<std::string> names;
    for (int i = 1; i <= 8; ++i) {
        names.push_back(prefix + std::to_string(i));
    }
    return names;
}

TEST_F(SplitRussian, Windows1251IsDetectedAndReported)
{
    const std::vector<std::string> parts = RussianParts();
    struct Row {
        const char* m_name;
        std::vector<std::string> m_options;
        std::vector<std::string> m_names;
        const char* m_encoding;
    };
    // The latin-1 row reads the same bytes differently: 0xC4 0xE5 0xF2 is Дет in windows-1251 but
    // Äåò in latin-1. The CP1251 row expects the alias to be reported under the name windows-1251.
    const Row rows[] = {
        {"auto", {}, parts, "windows-1251"},
        {"windows-1251", {"--encoding", "windows-1251"}, parts, "windows-1251"},
        {"cp1251 as iconv spells it", {"--encoding", "CP1251"}, parts, "windows-1251"},
        // What the file said before anything chose its code page: Äåò1.
        {"latin-1", {"--encoding", "latin-1"}, RussianParts("\xC3\x84\xC3\xA5\xC3\xB2"), "latin-1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        std::vector<std::string> args = {"info", m_source, "--json"};
        args.insert(args.end(), row.m_options.begin(), row.m_options.end());
        TestJson info;
        AsmrepRun run = RunAsmrepJson(args, info);
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        EXPECT_EQ(BomNames(info), std::set<std::string>(row.m_names.begin(), row.m_names.end()));
        EXPECT_EQ(info["encoding"].String(), row.m_encoding);
    }
    AsmrepRun text = RunAsmrep({"info", m_source, "--no-tree"});
    EXPECT_NE(text.m_stdout.find(", names in windows-1251"), std::string::npos) << text.m_stdout;
    // Blank instance names show the instance's id.
    AsmrepRun tree = RunAsmrep({"info", m_source});
    // The literal is broken before the 1 because a hex escape takes every hex digit that follows,
    // so \x82 and 1 would otherwise merge into one escape.
    EXPECT_NE(tree.m_stdout.find("|-- NAUO1 : \xD0\x94\xD0\xB5\xD1\x82"
                                 "1"),
              std::string::npos)
        << tree.m_stdout;
}

TEST_F(SplitRussian, PartFilesCarryTheDecodedNamesAndEveryFileIsEscaped)
{
    struct Row {
        const char* m_name;
        bool m_ascii;
        std::vector<std::string> m_stems;
    };
    // Each Cyrillic letter becomes one underscore, not one per UTF-8 byte: Дет1 gives ___1. The
    // digit is kept, so the eight file names stay distinct.
    const Row rows[] = {
        {"unicode names", false, RussianParts()},
        {"--ascii-names", true, RussianParts("___")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        // Both rows share m_temp, so each needs its own directory; ExpectEscapedSplit scans
        // everything in the one it is given.
        const std::string outdir = m_temp.Path() + "/" + (row.m_ascii ? "ascii" : "unicode");
        std::vector<std::string> args = {"split", m_source, outdir, "--jobs", "3"};
        if (row.m_ascii) {
            args.push_back("--ascii-names");
        }
        AsmrepRun split = RunAsmrep(args);
        ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
        std::set<std::string> files;
        for (const std::string& stem : row.m_stems) {
            files.insert(stem + ".stp");
        }
        EXPECT_EQ(ExpectEscapedSplit(outdir, "bug31670_russian", row.m_name), files);
        // Дет1 in the assembly file as the standard writes it.
        EXPECT_NE(ReadText(outdir + "/bug31670_russian.stp").find("'\\X2\\041404350442\\X0\\1'"), std::string::npos);
        ExpectSameStructure(ReadInfoStructure(m_source), ReadInfoStructure(outdir + "/bug31670_russian.stp"),
                            row.m_name);
    }
}

// The example boards, whose names are \X\ escapes of the bytes of a local
// code page (and, for latin-1, the ISO 8859-1 the format means).
struct EscapedBoard {
    const char* m_encoding;
    const char* m_detected;            // what the warning names; empty: no warning
    std::vector<std::string> m_parts;  // UTF-8, as the code page reads them
    std::vector<std::string> m_latin1; // as the format reads them
};

const EscapedBoard kEscapedBoards[] = {
    {"gbk",
     "gb18030",
     {"SOP8_\xE5\xA1\x91\xE4\xBD\x93", "\xE7\x94\xB5\xE9\x98\xBB R0603", "\xE7\x94\xB5\xE5\xAE\xB9 C0805"},
     {"SOP8_\xC3\x8B\xC3\x9C\xC3\x8C\xC3\xA5", "\xC2\xB5\xC3\xA7\xC3\x97\xC3\xA8 R0603",
      "\xC2\xB5\xC3\xA7\xC3\x88\xC3\x9D C0805"}}, // SOP8_塑体 电阻 R0603 电容 C0805
    // コ (0x83 0x52) and 表 (0x95 0x5C) have trail bytes in the ASCII range,
    // which the writer left unescaped ("\X\83R", "\X\95\\").
    {"shift_jis",
     "shift_jis",
     {"\xE3\x82\xB3\xE3\x83\x8D\xE3\x82\xAF\xE3\x82\xBF J1", "\xE8\xA1\xA8\xE7\xA4\xBA\xE6\x9D\xBF LCD",
      "\xE6\x8A\xB5\xE6\x8A\x97 R0603"}, // コネクタ 表示板 抵抗 R0603
     {"\xC2\x83R\xC2\x83l\xC2\x83N\xC2\x83^ J1", "\xC2\x95\\\xC2\x8E\xC2\xA6\xC2\x94\xC3\x82 LCD",
      "\xC2\x92\xC3\xAF\xC2\x8DR R0603"}},
    {"windows-1251",
     "windows-1251",
     {"\xD0\x9A\xD0\xBE\xD1\x80\xD0\xBF\xD1\x83\xD1\x81 K1", "\xD0\x9A\xD1\x80\xD1\x8B\xD1\x88\xD0\xBA\xD0\xB0 K2",
      "\xD0\x92\xD0\xB8\xD0\xBD\xD1\x82 \xD0\x9C"
      "3"}, // Корпус Крышка Винт М3
     {"\xC3\x8A\xC3\xAE\xC3\xB0\xC3\xAF\xC3\xB3\xC3\xB1 K1", "\xC3\x8A\xC3\xB0\xC3\xBB\xC3\xB8\xC3\xAA\xC3\xA0 K2",
      "\xC3\x82\xC3\xA8\xC3\xAD\xC3\xB2 \xC3\x8C"
      "3"}},
    // Dräger Gehäuse, Müßig Ø10, Schraube § 4.1: no warning.
    {"latin-1",
     "",
     {"Dr\xC3\xA4ger Geh\xC3\xA4use",
      "M\xC3\xBC\xC3\x9Fig \xC3\x98"
      "10",
      "Schraube \xC2\xA7 4.1"},
     {"Dr\xC3\xA4ger Geh\xC3\xA4use",
      "M\xC3\xBC\xC3\x9Fig \xC3\x98"
      "10",
      "Schraube \xC2\xA7 4.1"}},
};

// A name that shows and names a file as it is: the ISO 8859-1 reading of
// Shift_JIS bytes has C1 controls, which output escapes, and backslashes,
// which file names replace.
bool ShowsAsItIs(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '\\' ||
                (name[i] == '\xC2' && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
                return false;
            }
        }
    }
    return true;
}

std::string BoardPath(const EscapedBoard& board)
{
    return std::string(ZEMB_EXAMPLES_DIR) + "/codepages/board-" + board.m_encoding + ".stp";
}

std::set<std::string> BomColumn(const std::string& csv)
{
    std::set<std::string> names;
    std::size_t from = csv.find('\n') + 1; // past the heading
    while (from < csv.size()) {
        const std::size_t end = csv.find('\n', from);
        const std::string line = csv.substr(from, end - from);
        const std::size_t first = line.find(',');
        names.insert(line.substr(first + 1, line.find(',', first + 1) - first - 1));
        from = end == std::string::npos ? csv.size() : end + 1;
    }
    return names;
}

TEST(SplitEscapedCodePages, DefaultReadingTheWarningAndTheOption)
{
    for (const EscapedBoard& board : kEscapedBoards) {
        SCOPED_TRACE(board.m_encoding);
        const std::set<std::string> latin1(board.m_latin1.begin(), board.m_latin1.end());
        const std::set<std::string> real(board.m_parts.begin(), board.m_parts.end());
        const std::string warning =
            std::string("look like ") + board.m_detected + " text; --encoding " + board.m_detected + " reads them so";

        TestJson info;
        AsmrepRun automatic = RunAsmrepJson({"info", BoardPath(board), "--json"}, info);
        EXPECT_EQ(automatic.m_exitStatus, 0) << automatic.Describe();
        EXPECT_EQ(BomNames(info), latin1);
        EXPECT_EQ(info["escape_encoding"].String(), "latin-1");
        EXPECT_TRUE(info["encoding"].IsNull()) << "no raw 8-bit bytes";
        if (*board.m_detected != '\0') {
            EXPECT_EQ(info["escapes_detected"].String(), board.m_detected);
            // One line, whatever the number of names.
            EXPECT_EQ(std::count(automatic.m_stderr.begin(), automatic.m_stderr.end(), '\n'), 1) << automatic.m_stderr;
            EXPECT_NE(automatic.m_stderr.find(warning), std::string::npos) << automatic.m_stderr;
        } else {
            EXPECT_TRUE(info["escapes_detected"].IsNull());
            EXPECT_EQ(automatic.m_stderr, "");
        }

        for (const std::string& option : {std::string(board.m_encoding), std::string(board.m_detected)}) {
            if (option.empty()) {
                continue;
            }
            SCOPED_TRACE(option);
            AsmrepRun named = RunAsmrepJson({"info", BoardPath(board), "--json", "--encoding", option}, info);
            EXPECT_EQ(named.m_exitStatus, 0) << named.Describe();
            EXPECT_EQ(named.m_stderr, "");
            EXPECT_EQ(BomNames(info), real);
            EXPECT_EQ(info["escape_encoding"].String(), option);
            EXPECT_TRUE(info["escapes_detected"].IsNull());
            AsmrepRun bom = RunAsmrep({"bom", BoardPath(board), "--encoding", option});
            EXPECT_EQ(bom.m_exitStatus, 0) << bom.Describe();
            EXPECT_EQ(BomColumn(bom.m_stdout), real) << bom.m_stdout;
        }
        if (ShowsAsItIs(board.m_latin1)) {
            AsmrepRun bom = RunAsmrep({"bom", BoardPath(board)});
            EXPECT_EQ(BomColumn(bom.m_stdout), latin1) << bom.m_stdout;
        }
    }
}

TEST(SplitEscapedCodePages, PartFilesCarryTheNamesTheReadingGives)
{
    for (const EscapedBoard& board : kEscapedBoards) {
        for (bool named : {true, false}) {
            SCOPED_TRACE(std::string(board.m_encoding) + (named ? " named" : " auto"));
            ZEMBTempDir temp;
            const std::string stem = std::string("board-") + board.m_encoding;
            const std::string outdir = temp.Path() + "/out";
            std::vector<std::string> args = {"split", BoardPath(board), outdir, "--jobs", "2"};
            if (named) {
                args.insert(args.end(), {"--encoding", board.m_encoding});
            }
            AsmrepRun split = RunAsmrep(args);
            ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
            const std::vector<std::string>& names = named ? board.m_parts : board.m_latin1;
            std::set<std::string> files;
            for (const std::string& name : names) {
                files.insert(name + ".stp");
            }
            const std::set<std::string> written = ExpectEscapedSplit(outdir, stem, board.m_encoding);
            if (!ShowsAsItIs(names)) {
                EXPECT_EQ(written.size(), files.size());
                continue;
            }
            EXPECT_EQ(written, files);
            for (const std::string& name : names) {
                // Read back on its own, as a reader that knows no code page
                // would: the part file says what its name is.
                TestJson part;
                RunAsmrepJson({"info", outdir + "/" + name + ".stp", "--json"}, part);
                EXPECT_EQ(BomNames(part), std::set<std::string>{name});
                const bool changed = named && board.m_detected[0] != '\0';
                EXPECT_EQ(ReadText(outdir + "/" + name + ".stp").find("\\X\\") == std::string::npos, changed)
                    << name << ": \\X\\ escapes mean ISO 8859-1, and only then stay";
            }
            TestJson whole;
            RunAsmrepJson({"info", outdir + "/" + stem + ".stp", "--json"}, whole);
            EXPECT_EQ(BomNames(whole), std::set<std::string>(names.begin(), names.end()));
        }
    }
}

// No shared file draws the warning: their \X\ escapes (bug28454's \X\A7,
// \X\B1) are the ISO 8859-1 the format means, and the raw Windows-1251 of
// bug31670 is no escape.
TEST(SplitEscapedCodePages, NoSharedFileDrawsTheWarning)
{
    std::error_code error;
    if (!fs::is_directory(ZEMB_STEP_DATA_DIR, error)) {
        GTEST_SKIP() << "no " << ZEMB_STEP_DATA_DIR;
    }
    int read = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ZEMB_STEP_DATA_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".stp" && extension != ".step") {
            continue;
        }
        TestJson info;
        AsmrepRun run = RunAsmrepJson({"info", entry.path().string(), "--json", "--no-tree"}, info);
        EXPECT_TRUE(info["escapes_detected"].IsNull()) << entry.path();
        EXPECT_EQ(run.m_stderr.find("escapes"), std::string::npos) << entry.path() << ": " << run.m_stderr;
        ++read;
    }
    EXPECT_GT(read, 0);
}

// The message must quote the rejected value, and the exit status must be 2 rather than merely
// nonzero.
TEST(SplitEncodingOption, UnknownCodePageIsAUsageError)
{
    AsmrepRun run = RunAsmrep({"info", std::string(ZEMB_EXAMPLES_DIR) + "/car/car.stp", "--encoding", "klingon-8"});
    EXPECT_EQ(run.m_exitStatus, 2) << run.Describe();
    EXPECT_NE(run.m_stderr.find("unknown --encoding 'klingon-8'"), std::string::npos) << run.m_stderr;
}

} // namespace
