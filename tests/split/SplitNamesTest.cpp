// Part file names: names that collide, differ only in case, are empty,
// "FreeParts", not ASCII, hold separators or name a device give distinct
// files in the output folder and nowhere else, and the manifest tells
// which names were changed.
#include <algorithm>
#include <filesystem>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

// Builds an assembly from a row's part names, splits it and checks the file name and the renamed
// flag that each part gets. Cases() pairs parts with expected files by position, and the
// parameterized test walks the manifest in that same order. It then compares the whole temporary
// folder with the tree before the split plus the expected files, so a stray file anywhere in it
// fails the row. A separate test counts the warnings that --ascii-names gives.
struct ExpectedFile {
    std::string m_file;
    bool m_renamed;
};

struct NamesCase {
    std::string m_row;
    // Each part starts with its id and then its name. The list must be as long as m_files.
    std::vector<FixturePart> m_parts;
    bool m_asciiNames;
    std::vector<ExpectedFile> m_files; // in the order of the parts
};

// The literal is cut in two because a hex escape takes every hex digit that follows: "\x9880"
// would be one escape, not the byte 98 and the text "80". kUmlaut is cut before "ere" for the same
// reason.
const std::string kPiston = "Kolben \xC3\x98"
                            "80";                      // Kolben Ø80
const std::string kScrew = "\xE8\x9E\xBA\xE6\xA0\x93"; // two CJK characters
const std::string kUmlaut = "Mutter \xC3\xA4u\xC3\x9F"
                            "ere"; // Mutter äußere

std::vector<NamesCase> Cases()
{
    // Numbers go up until a name is free, ignoring case: with Bolt_1 and Bolt taken, the next Bolt
    // becomes Bolt_2. Replacement comes before that test and gives one underscore per character,
    // not per byte: two CJK characters and ".." both become "__", so the second gets "___1". Empty
    // names are numbered among themselves, so the third part in its row is engine-prt1. For device
    // names the underscore goes before the first dot, as in con_.txt.stp.
    return {
        {"SameNameThreeTimes",
         {{"a", "Bolt", 1, ""}, {"b", "Bolt", 2, ""}, {"c", "Bolt", 1, ""}},
         false,
         {{"Bolt.stp", false}, {"Bolt_1.stp", true}, {"Bolt_2.stp", true}}},
        // Distinct even where the file system folds case.
        {"NamesDifferingInCase",
         {{"a", "Nut", 1, ""}, {"b", "NUT", 1, ""}, {"c", "nut", 1, ""}},
         false,
         {{"Nut.stp", false}, {"NUT_1.stp", true}, {"nut_2.stp", true}}},
        {"NumberedNameMetBeforeItsBase",
         {{"a", "Bolt_1", 1, ""}, {"b", "Bolt", 1, ""}, {"c", "Bolt", 1, ""}},
         false,
         {{"Bolt_1.stp", false}, {"Bolt.stp", false}, {"Bolt_2.stp", true}}},
        {"FreeParts",
         {{"a", "FreeParts", 1, ""}, {"b", "FreeParts", 1, ""}, {"c", "freeparts", 1, ""}},
         false,
         {{"engine-FreeParts.stp", true}, {"engine-FreeParts_1.stp", true}, {"freeparts.stp", false}}},
        {"EmptyNames",
         {{"", "", 1, ""}, {"n", "Nut", 1, ""}, {"", "", 2, ""}},
         false,
         {{"engine-prt0.stp", true}, {"Nut.stp", false}, {"engine-prt1.stp", true}}},
        {"NonAsciiKept",
         {{"a", kPiston, 1, ""}, {"b", kScrew, 1, ""}, {"c", kUmlaut, 1, ""}},
         false,
         {{kPiston + ".stp", false}, {kScrew + ".stp", false}, {kUmlaut + ".stp", false}}},
        {"NonAsciiReplaced",
         {{"a", kPiston, 1, ""}, {"b", kScrew, 1, ""}, {"c", kUmlaut, 1, ""}},
         true,
         {{"Kolben _80.stp", true}, {"__.stp", true}, {"Mutter _u_ere.stp", true}}},
        // Two names that only the ASCII replacement makes equal.
        {"AsciiReplacementCollides",
         {{"a", kScrew, 1, ""}, {"b", "..", 1, ""}, {"c", "__", 1, ""}},
         true,
         {{"__.stp", true}, {"___1.stp", true}, {"___2.stp", true}}},
        {"AsciiNamesLeaveAsciiAlone", {{"a", "Bolt M12", 1, ""}}, true, {{"Bolt M12.stp", false}}},
        {"Separators",
         {{"a", "Sub/Asm\\Bolt", 1, ""}, {"b", "Sub_Asm_Bolt", 1, ""}, {"c", "a:b*c?", 1, ""}},
         false,
         {{"Sub_Asm_Bolt.stp", true}, {"Sub_Asm_Bolt_1.stp", true}, {"a_b_c_.stp", true}}},
        // The assembly file is engine.stp: a part may not take its name.
        {"PartNamedLikeTheAssembly",
         {{"a", "engine", 1, ""}, {"b", "Engine", 1, ""}},
         false,
         {{"engine_1.stp", true}, {"Engine_2.stp", true}}},
        {"DeviceNamesAndDots",
         {{"a", "CON", 1, ""}, {"b", "con.txt", 1, ""}, {"c", "LPT1", 1, ""}, {"d", "..", 1, ""}, {"e", ".", 1, ""}},
         false,
         {{"CON_.stp", true}, {"con_.txt.stp", true}, {"LPT1_.stp", true}, {"__.stp", true}, {"_.stp", true}}},
    };
}

void PrintTo(const NamesCase& row, std::ostream* out)
{
    *out << row.m_row;
}

class SplitNames : public ::testing::TestWithParam<NamesCase>
{
};

TEST_P(SplitNames, DistinctFilesInTheOutputFolderOnly)
{
    const NamesCase& row = GetParam();
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", row.m_parts);
    const std::string outdir = temp.Path() + "/out";
    // Holds just the source at this point; everything the split makes has to be accounted for
    // below.
    std::set<std::string> before = ListTree(temp.Path());

    // Three workers may finish in any order, but names and numbers must still follow the order of
    // the parts.
    std::vector<std::string> args = {"split", source, outdir, "--jobs", "3"};
    if (row.m_asciiNames) {
        args.push_back("--ascii-names");
    }
    AsmrepRun split = RunAsmrep(args);
    ASSERT_EQ(split.m_exitStatus, 0) << row.m_row << ": " << split.Describe();

    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "engine", manifest)) << row.m_row;
    const std::vector<TestJson>& parts = manifest["parts"].Items();
    // The loop uses one index for both lists, so a difference in length has to stop the test here.
    ASSERT_EQ(parts.size(), row.m_files.size()) << row.m_row;
    std::set<std::string> expectedTree = before;
    // The tree lists folders as well, so "out" itself is an entry.
    expectedTree.insert({"out", "out/engine.stp", "out/engine.manifest.json"});
    std::set<std::string> qualifiers;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i]["file"].String(), row.m_files[i].m_file) << row.m_row << " part " << i;
        EXPECT_EQ(parts[i]["renamed"].Bool(), row.m_files[i].m_renamed) << row.m_row << " part " << i;
        EXPECT_EQ(parts[i]["status"].String(), "written") << row.m_row << " part " << i;
        qualifiers.insert(parts[i]["qualifier"].String());
        expectedTree.insert("out/" + row.m_files[i].m_file);
    }
    // Ids may repeat in the source: the row with empty names has two parts with an empty id, and
    // the manifest must still tell them apart.
    EXPECT_EQ(qualifiers.size(), parts.size()) << row.m_row << ": qualifiers are unique";
    // Nothing beside the output folder, no temporaries in it.
    EXPECT_EQ(ListTree(temp.Path()), expectedTree) << row.m_row;

    // The assembly file refers to the files by the names they got.
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/engine.stp"), row.m_row);
}

// A row added to Cases() becomes a test of its own, named after m_row.
INSTANTIATE_TEST_SUITE_P(Rows, SplitNames, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<NamesCase>& row) { return row.param.m_row; });

TEST(SplitAsciiNames, WarnOncePerChangedName)
{
    ZEMBTempDir temp;
    const std::string source =
        WriteFixtureAssembly(temp.Path() + "/engine.stp", {{"a", kPiston, 1, ""}, {"b", "Bolt", 1, ""}});
    // Only the first part has a character outside ASCII, so "Bolt" must not add a warning.
    AsmrepRun split = RunAsmrep({"split", source, temp.Path() + "/out", "--ascii-names"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    std::vector<std::string> lines = split.StderrLines();
    // Counts matching lines instead of searching the whole text, so a repeated warning fails while
    // other lines on standard error are allowed.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("Target document file name changed from Unicode to Ascii by "
                                                 "replacing Unicode characters with _.") != std::string::npos;
                            }),
              1)
        << split.m_stderr;
}

} // namespace
