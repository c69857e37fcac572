// asmrep info on our examples and on the public STEP files: totals checked
// against an independent count, names, bill of materials and placements.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "AsmrepTestStructureCount.h"
#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

// The parameter is a file name relative to the STEP data folder; an empty one stands for an absent
// folder and makes the test skip.
class AsmrepInfoOnDataFile : public ::testing::TestWithParam<std::string>
{
};

TEST_P(AsmrepInfoOnDataFile, TotalsEqualAnIndependentCount)
{
    if (GetParam().empty()) {
        GTEST_SKIP() << "no STEP data folder at " << StepDataDir();
    }
    const std::string path = StepDataDir() + "/" + GetParam();
    // CountStructure is the second opinion: its counts are compared with asmrep's, so its own
    // failure has to stop the test before default values are compared.
    StructureCount expected = CountStructure(path);
    ASSERT_TRUE(expected.m_error.empty()) << expected.m_error;
    // The first root of a referenced file is taken for the file; with
    // several roots that choice would be a guess both sides share.
    EXPECT_LE(expected.m_referencedRoots, 1);

    TestJson json;
    AsmrepRun run = RunAsmrepJson({"info", path, "--json"}, json);
    // Exit status 1, with the totals of what was read, when referenced
    // files are missing.
    ASSERT_EQ(run.m_exitStatus, json["missing"].Size() > 0 ? 1 : 0) << run.Describe();
    const TestJson& totals = json["totals"];
    EXPECT_EQ(totals["instances"].Integer(), expected.m_instances);
    EXPECT_EQ(totals["unique_parts"].Integer(), expected.m_uniqueParts);
    EXPECT_EQ(totals["sub_assemblies"].Integer(), expected.m_subAssemblies);
    EXPECT_EQ(totals["depth"].Integer(), expected.m_depth);
    EXPECT_EQ(totals["roots"].Integer(), expected.m_roots);
    // Both sides read the same files: the references were followed.
    EXPECT_EQ(totals["files"].Integer(), expected.m_files);
}

// FileTestName supplies the test names, which GoogleTest requires to be unique and made of
// letters, digits and underscores only; plain paths with slashes and dots would be refused.
INSTANTIATE_TEST_SUITE_P(StepData, AsmrepInfoOnDataFile, ::testing::ValuesIn(StepDataFiles()), FileTestName);

// The multi-file assemblies must not agree merely because neither side
// followed the references: their top files hold only the first level.
TEST(AsmrepInfo, TopFilesOfExternalAssembliesReachTheirPartFiles)
{
    struct Row {
        const char* m_file;
        // A floor for the independent count. Together with the equality below it rules out that
        // both sides stopped at the top file and agreed on 1.
        int m_minimumFiles;
    };
    const Row rows[] = {
        {"cax-if-occt-import-js/s1-c5-214/s1-c5-214.stp", 13}, {"cax-if-occt-import-js/s1_pe_214/s1_pe_214.stp", 13},
        {"occt-dataset/xr1-db-214/trj4_xr1-db-214.stp", 6},    {"occt-dataset/xr1-tc-214/trj4_xr1-tc-214.stp", 6},
        {"cax-if-occt-import-js/s1-c5-214/FOOT.stp", 3},       {"cax-if-occt-import-js/s1_pe_214/tail_asm.stp", 3},
    };
    // The overload taking an error_code returns false on failure instead of throwing, so an
    // unreachable folder leads to a skip.
    std::error_code error;
    if (!std::filesystem::is_directory(StepDataDir(), error)) {
        GTEST_SKIP() << "no STEP data folder at " << StepDataDir();
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_file);
        StructureCount expected = CountStructure(StepDataDir() + "/" + row.m_file);
        EXPECT_GE(expected.m_files, row.m_minimumFiles);
        TestJson json;
        AsmrepRun run = RunAsmrepJson({"info", StepDataDir() + "/" + row.m_file, "--json"}, json);
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        EXPECT_EQ(json["totals"]["files"].Integer(), expected.m_files);
        EXPECT_EQ(json["missing"].Size(), 0u);
    }
}

// Lines that share a name are added up, so a part wrongly split over two lines would not show
// here; the car test compares the number of lines separately.
std::map<std::string, long long> BomQuantities(const TestJson& json)
{
    std::map<std::string, long long> quantities;
    for (const TestJson& line : json["bom"].Items()) {
        quantities[line["name"].String()] += line["quantity"].Integer();
    }
    return quantities;
}

// Depth first, and the first match wins. For a name that occurs under several parents, pass the
// children of the wanted parent. The result points into `nodes`, so the parsed document must
// outlive it; nullptr means no such instance.
const TestJson* FindInstance(const TestJson& nodes, const std::string& instance)
{
    for (const TestJson& node : nodes.Items()) {
        if (node["instance"].String() == instance) {
            return &node;
        }
        if (const TestJson* inner = FindInstance(node["children"], instance)) {
            return inner;
        }
    }
    return nullptr;
}

TEST(AsmrepInfo, CarTotalsBillOfMaterialsAndPlacement)
{
    TestJson json;
    AsmrepRun run = RunAsmrepJson({"info", ExamplesDir() + "/car/car.stp", "--json"}, json);
    // Exit status 1, with the totals of what was read, when referenced
    // files are missing.
    ASSERT_EQ(run.m_exitStatus, json["missing"].Size() > 0 ? 1 : 0) << run.Describe();
    const TestJson& totals = json["totals"];
    // The quantities below add up to 42 parts; the four wheels and the engine are 5 more
    // instances, which makes 47. The sub-assembly total is 2 because it counts the wheel once.
    EXPECT_EQ(totals["instances"].Integer(), 47);
    EXPECT_EQ(totals["unique_parts"].Integer(), 6);
    EXPECT_EQ(totals["sub_assemblies"].Integer(), 2);
    EXPECT_EQ(totals["depth"].Integer(), 2);

    const std::map<std::string, long long> expected = {{"Chassis", 1},   {"Rim", 4},          {"Tire", 4},
                                                       {"Bolt M12", 28}, {"Engine block", 1}, {"Kolben \u00D880", 4}};
    EXPECT_EQ(BomQuantities(json), expected);
    EXPECT_EQ(json["bom"].Size(), expected.size()) << "one line per unique part";

    // wheel 2 sits at (600, 1800, 330), turned by 180 degrees about z;
    // the matrix is row-major, mapping the wheel's coordinates to the car's.
    const TestJson* wheel = FindInstance(json["tree"], "wheel 2");
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ((*wheel)["kind"].String(), "sub-assembly");
    EXPECT_EQ((*wheel)["children"].Size(), 7u);
    const TestJson& m = (*wheel)["transform"];
    ASSERT_EQ(m.Size(), 16u);
    const double expectedMatrix[16] = {-1, 0, 0, 600, 0, -1, 0, 1800, 0, 0, 1, 330, 0, 0, 0, 1};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(m[i].Number(), expectedMatrix[i], 1e-9) << "element " << i;
    }
    // A nested placement is relative to its parent, not to the car.
    const TestJson* bolt = FindInstance((*wheel)["children"], "wheel bolt 1");
    ASSERT_NE(bolt, nullptr);
    // Elements 3, 7 and 11 are the last column of the first three rows, the translation.
    // Multiplied through wheel 2's placement, the bolt would be at (-100 + 600, 1800, 200 + 330) =
    // (500, 1800, 530) instead.
    EXPECT_NEAR((*bolt)["transform"][3].Number(), 100, 1e-9);
    EXPECT_NEAR((*bolt)["transform"][7].Number(), 0, 1e-9);
    EXPECT_NEAR((*bolt)["transform"][11].Number(), 200, 1e-9);
}

TEST(AsmrepInfo, CarTextOutputShowsTheTreeAndTotals)
{
    AsmrepRun run = RunAsmrep({"info", ExamplesDir() + "/car/car.stp"});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe();
    EXPECT_NE(run.m_stdout.find("piston 3 : Kolben \u00D880  [part]"), std::string::npos) << run.m_stdout;
    // The same figures as in the JSON test, so the two outputs cannot drift apart unnoticed.
    EXPECT_NE(run.m_stdout.find("47 instances, 6 unique parts, 2 sub-assemblies, depth 2"), std::string::npos)
        << run.m_stdout;
    EXPECT_TRUE(run.m_stderr.empty()) << run.m_stderr;
}

TEST(AsmrepInfo, EscapedNamesDecodeToUtf8)
{
    const std::string path = StepDataDir() + "/occt-dataset/bug28454_directives.stp";
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        GTEST_SKIP() << "no " << path;
    }
    TestJson json;
    AsmrepRun run = RunAsmrepJson({"info", path, "--json"}, json);
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe();
    // Only the names, the keys of this map, matter here; the quantities are ignored.
    std::map<std::string, long long> names = BomQuantities(json);
    struct Row {
        const char* m_what;
        const char* m_utf8;
    };
    const Row rows[] = {
        {"\\X2\\ umlauts and sharp s", "AaBbCc\u00C4\u00E4\u00D6\u00F6\u00DC\u00FC\u00DF*,.-;:_"},
        {"\\X2\\ Greek", "\u03C0"},
        {"\\X4\\ with lower-case hex", "Star, arrow, faces: \U0001F7CA\U0001F80A\U0001F637\U0001F926 end"},
        {"\\S\\ upper half of ISO 8859-1", "\u00C4rger"},
        {"\\PE\\ selects ISO 8859-5 for \\S\\", "\u040A\u0435\u0442"},
        {"\\X\\ hex byte", "see \u00A7 4.1"},
        {"\\X\\0A newline", "line one\nline two"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(names.count(row.m_utf8), 1u) << row.m_what << ": " << row.m_utf8;
    }
}

// Control characters in names, NUL first: the text output shows them
// escaped and loses no line; the JSON output stays JSON and keeps them.
TEST(AsmrepInfo, ControlCharactersInNamesAreShownEscapedAndCutNothing)
{
    // One name in three spellings. The strings that may hold a NUL are std::string, since a char
    // pointer would end at it.
    struct Row {
        const char* m_what;
        std::string m_inFile; // the bolt's name as the STEP file writes it
        std::string m_shown;  // in the text output
        std::string m_utf8;   // in the JSON output
    };
    const Row rows[] = {
        {"escaped NUL", "Bolt\\X2\\0000\\X0\\M12", "Bolt\\x00M12", std::string("Bolt\0M12", 8)},
        {"raw NUL byte", std::string("Bolt\0M12", 8), "Bolt\\x00M12", std::string("Bolt\0M12", 8)},
        {"escape sequence", "Bolt\x1B[2J\x1B]0;title\x07", "Bolt\\x1B[2J\\x1B]0;title\\x07",
         "Bolt\x1B[2J\x1B]0;title\x07"},
        {"tab and newline", "Bolt\\X\\09M\\X\\0A12", "Bolt\\x09M\\x0A12", "Bolt\tM\n12"},
        {"C1 control", "Bolt\\X2\\009B\\X0\\M12", "Bolt\\u009BM12", "Bolt\xC2\x9BM12"},
    };
    const std::string car = ExamplesDir() + "/car/car.stp";
    // The unchanged car is the yardstick for the number of output lines.
    AsmrepRun plain = RunAsmrep({"info", car});
    ASSERT_EQ(plain.m_exitStatus, 0) << plain.Describe();
    std::string text;
    {
        std::ifstream in(car, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string bolt = "PRODUCT('bolt','Bolt M12'";
    // Fatal, because replace() below would throw if the product were not found.
    ASSERT_NE(text.find(bolt), std::string::npos);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_what);
        ZEMBTempDir temp;
        std::string changed = text;
        changed.replace(changed.find(bolt), bolt.size(), "PRODUCT('bolt','" + row.m_inFile + "'");
        const std::string path = temp.Path() + "/car.stp";
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before asmrep opens it.
        std::ofstream(path, std::ios::binary) << changed;

        AsmrepRun run = RunAsmrep({"info", path});
        ASSERT_EQ(run.m_exitStatus, 0) << run.Describe();
        // A newline printed raw would add lines and output cut off at a NUL would lose some, so an
        // equal count excludes both.
        EXPECT_EQ(std::count(run.m_stdout.begin(), run.m_stdout.end(), '\n'),
                  std::count(plain.m_stdout.begin(), plain.m_stdout.end(), '\n'));
        // The cast matters where char is signed: the bytes of the Ø in the piston's name would be
        // negative and count as below 0x20. 0x7F is DEL, the control character outside that range.
        EXPECT_EQ(
            std::count_if(run.m_stdout.begin(), run.m_stdout.end(),
                          [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F; }),
            0);
        // Expecting "[part]" right after the name shows that the line goes on beyond the control
        // character.
        EXPECT_NE(run.m_stdout.find("wheel bolt 5 : " + row.m_shown + "  [part]"), std::string::npos) << run.m_stdout;
        EXPECT_NE(run.m_stdout.find("47 instances"), std::string::npos) << run.m_stdout;

        TestJson json;
        AsmrepRun asJson = RunAsmrepJson({"info", path, "--json"}, json);
        ASSERT_EQ(asJson.m_exitStatus, 0) << asJson.Describe();
        EXPECT_EQ(BomQuantities(json).count(row.m_utf8), 1u);
    }
}

} // namespace
