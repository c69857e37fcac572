// asmrep info and split on structures that a walk of every path cannot
// handle: diamonds, whose every level uses the next one twice (2^levels
// paths), and chains of sub-assemblies nested far deeper than a recursion
// on the call stack allows.
#include <fstream>
#include <string>
#include <vector>

#include "AsmrepTestSupport.h"
#include "StepStructureFixtures.h"
#include "ZEMBTestSupport.h"

namespace
{

std::string WriteFixture(ZEMBTempDir& temp, const std::string& name, const std::string& text)
{
    const std::string path = temp.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::size_t CountOf(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& line : lines) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Totals, quantities and the tree by counting over the definitions: 40
// levels are 2^41 - 2 instances, which no walk of the instances finishes.
TEST(AsmrepSharedStructure, DiamondTotalsAndQuantitiesAreCountedNotWalked)
{
    ZEMBTempDir temp;
    const std::string file = WriteFixture(temp, "diamond.stp", step_fixtures::Diamond(40));
    TestJson json;
    AsmrepRun run = RunAsmrepJson({"info", file, "--json", "--no-tree"}, json);
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe();
    EXPECT_TRUE(json["tree"].IsNull()) << "--no-tree leaves the tree out of the JSON too";
    const TestJson& totals = json["totals"];
    EXPECT_EQ(totals["instances"].Integer(), (1LL << 41) - 2);
    EXPECT_EQ(totals["unique_parts"].Integer(), 1);
    EXPECT_EQ(totals["sub_assemblies"].Integer(), 39);
    EXPECT_EQ(totals["depth"].Integer(), 40);
    ASSERT_EQ(json["bom"].Size(), 1u);
    EXPECT_EQ(json["bom"].Items()[0]["quantity"].Integer(), 1LL << 40);

    AsmrepRun text = RunAsmrep({"info", file});
    ASSERT_EQ(text.m_exitStatus, 0) << text.Describe();
    std::vector<std::string> lines = text.StdoutLines();
    // Each level's first use shows its contents, its second use refers to it.
    EXPECT_EQ(CountOf(lines, "[sub-assembly]"), 39u);
    EXPECT_EQ(CountOf(lines, "[sub-assembly, contents as at line "), 39u);
    EXPECT_EQ(CountOf(lines, "[part]"), 2u);
    EXPECT_NE(text.m_stdout.find("1099511627776  leaf"), std::string::npos) << "the quantity, 2^40, in full";
    EXPECT_NE(text.m_stdout.find("2199023255550 instances"), std::string::npos);
}

// Small trees are shown whole; beyond the limit of lines only with
// --expand, and the reference names the line where the contents are.
TEST(AsmrepSharedStructure, TreeIsWholeWhileSmallOrWhenExpandIsAsked)
{
    ZEMBTempDir temp;
    struct Row {
        int levels;
        std::vector<std::string> options;
        std::size_t treeLines;
    };
    const Row rows[] = {
        {12, {}, (1u << 13) - 2}, // 8,190 lines: within the limit
        {14, {}, 2 * 14},         // 32,766 would be too many
        {14, {"--expand"}, (1u << 15) - 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.levels) + " levels" + (row.options.empty() ? "" : " --expand"));
        const std::string file =
            WriteFixture(temp, "diamond" + std::to_string(row.levels) + ".stp", step_fixtures::Diamond(row.levels));
        std::vector<std::string> args = {"info", file};
        args.insert(args.end(), row.options.begin(), row.options.end());
        AsmrepRun run = RunAsmrep(args);
        ASSERT_EQ(run.m_exitStatus, 0) << run.Describe();
        std::vector<std::string> lines = run.StdoutLines();
        std::size_t tree = 0;
        while (tree + 1 < lines.size() && !lines[tree + 1].empty()) {
            ++tree;
        }
        EXPECT_EQ(tree, row.treeLines);
        if (tree == 2 * 14) {
            // The second use of level1 refers to its first, on line 2 (the
            // file name is line 1).
            EXPECT_NE(lines[tree].find("`-- use1-2 : level1  [sub-assembly, contents as at line 2]"), std::string::npos)
                << lines[tree];
        }
    }
}

// 20,000 nested sub-assemblies: info, split, the workers and the split
// assembly read back all reach the part at the bottom.
TEST(AsmrepDeepStructure, ChainOfTwentyThousandLevelsIsReadAndSplitWhole)
{
    ZEMBTempDir temp;
    const std::string file = WriteFixture(temp, "chain.stp", step_fixtures::Chain(20000));
    AsmrepRun info = RunAsmrep({"info", file});
    ASSERT_EQ(info.m_exitStatus, 0) << info.Describe();
    EXPECT_NE(info.m_stdout.find("20000 instances, 1 unique parts, 19999 sub-assemblies, depth 20000"),
              std::string::npos);
    EXPECT_NE(info.m_stdout.find("[level 20000] `-- use20000-1 : leaf  [part]"), std::string::npos);

    // A JSON tree that deep would break JSON readers: refused in one line,
    // the rest available without the tree.
    AsmrepRun json = RunAsmrep({"info", file, "--json"});
    EXPECT_EQ(json.m_exitStatus, 1) << json.Describe();
    ASSERT_EQ(json.StderrLines().size(), 1u) << json.m_stderr;
    EXPECT_NE(json.m_stderr.find("20000 levels deep"), std::string::npos) << json.m_stderr;
    TestJson totals;
    AsmrepRun noTree = RunAsmrepJson({"info", file, "--json", "--no-tree"}, totals);
    ASSERT_EQ(noTree.m_exitStatus, 0) << noTree.Describe();
    EXPECT_EQ(totals["totals"]["depth"].Integer(), 20000);

    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", file, outdir, "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    EXPECT_NE(split.m_stdout.find("1 parts, 1 written, 0 not written"), std::string::npos) << split.m_stdout;
    TestJson back;
    AsmrepRun reread = RunAsmrepJson({"info", outdir + "/chain.stp", "--json", "--no-tree"}, back);
    ASSERT_EQ(reread.m_exitStatus, 0) << reread.Describe();
    EXPECT_EQ(back["totals"]["depth"].Integer(), 20000);
    EXPECT_EQ(back["totals"]["unique_parts"].Integer(), 1);
}

// Splitting a diamond writes each definition once and a link for each
// written instance: its 30 levels do not make 2^30 of anything.
TEST(AsmrepSharedStructure, DiamondIsSplitWithEachDefinitionWrittenOnce)
{
    ZEMBTempDir temp;
    const std::string file = WriteFixture(temp, "diamond.stp", step_fixtures::Diamond(30));
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", file, outdir, "--links"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    EXPECT_NE(split.m_stdout.find("1 parts, 1 written, 0 not written"), std::string::npos) << split.m_stdout;
    // Two instances of the part are written, in level29: two paths, each
    // of 30 instances.
    EXPECT_EQ(CountOf(split.StdoutLines(), " -> "), 2u);
    TestJson back;
    AsmrepRun reread = RunAsmrepJson({"info", outdir + "/diamond.stp", "--json", "--no-tree"}, back);
    ASSERT_EQ(reread.m_exitStatus, 0) << reread.Describe();
    EXPECT_EQ(back["totals"]["instances"].Integer(), (1LL << 31) - 2);
    EXPECT_EQ(back["bom"].Items()[0]["quantity"].Integer(), 1LL << 30);
}

} // namespace
