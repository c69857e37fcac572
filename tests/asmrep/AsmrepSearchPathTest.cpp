// --search-path DIR/**: a parts library kept as a folder tree, searched in
// DIR and its subfolders, in name order, within the bounds of depth and of
// folders, through link loops, with the first folder that holds a name
// winning and the others reported, the same with the listing cache.
#include <filesystem>
#include <map>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

// asmrep run in `folder`, so that relative paths are the user's.
AsmrepRun RunAsmrepIn(const std::string& folder, const std::vector<std::string>& args)
{
    std::vector<std::string> words = {"env", "-C", folder, ASMREP_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram(words);
}

// The plant example with its pump and valve moved out into a library tree:
// store/a/deep/pump.stp and store/b/valve.stp; store/b/loop links back to
// store, store/a/deep/up to store/a.
class AsmrepSearchPathTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_plant = m_temp.Path() + "/plant";
        fs::copy(ExamplesDir() + "/plant", m_plant, fs::copy_options::recursive);
        m_store = m_temp.AddDirectory("store");
        m_temp.AddDirectory("store/a/deep");
        m_temp.AddDirectory("store/b");
        fs::rename(m_plant + "/parts/pump.stp", m_store + "/a/deep/pump.stp");
        fs::rename(m_plant + "/lib/valve.stp", m_store + "/b/valve.stp");
        fs::create_directory_symlink("..", m_store + "/b/loop");
        fs::create_directory_symlink("..", m_store + "/a/deep/up");
    }

    ZEMBTempDir m_temp;
    std::string m_plant;
    std::string m_store;
};

TEST_F(AsmrepSearchPathTree, FindsPartsInSubfoldersWithinTheBoundsFirstFoundFirst)
{
    struct Row {
        const char* m_name;
        std::vector<std::string> m_options; // after the search path
        std::string m_searchPath;           // relative to the store's parent; "" the store/** entry
        const char* m_pump;                 // where each is found, relative to the store; "" missing
        const char* m_valve;
        std::vector<std::string> m_warnings; // pieces of the warnings, in order
        bool m_copyOfPumpInB = false;
    };
    const Row rows[] = {
        {"the folder alone: its subfolders are not searched", {}, "store", "", "", {}},
        {"nested library tree", {}, "", "a/deep/pump.stp", "b/valve.stp", {}},
        {"trailing separators and a plain entry before", {}, "nowhere;store//**", "a/deep/pump.stp", "b/valve.stp", {}},
        {"depth bound",
         {"--search-depth", "1"},
         "",
         "",
         "b/valve.stp",
         {"--search-path " + std::string("store/**") +
          ": the subfolders of store/a lie deeper than --search-depth 1 "
          "below store and are not searched"}},
        {"folder bound",
         {"--search-folders", "3"},
         "",
         "a/deep/pump.stp",
         "",
         {"more than --search-folders 3 folders; store/b and the folders after it are not searched"}},
        {"ambiguity: a before b, the other reported",
         {},
         "",
         "a/deep/pump.stp",
         "b/valve.stp",
         {"parts/pump.stp is also in store/b/pump.stp; using store/a/deep/pump.stp"},
         true},
        {"a later entry's subfolders come after an earlier one's",
         {},
         "store/b/**;store/**",
         "b/pump.stp",
         "b/valve.stp",
         // store/b/loop leads to the whole store, which is met there first;
         // each folder is searched once, under the name first met.
         {"parts/pump.stp is also in store/b/loop/a/deep/pump.stp; using store/b/pump.stp"},
         true},
    };
    for (const Row& row : rows) {
        if (row.m_copyOfPumpInB) {
            fs::copy_file(m_store + "/a/deep/pump.stp", m_store + "/b/pump.stp", fs::copy_options::overwrite_existing);
        } else {
            fs::remove(m_store + "/b/pump.stp");
        }
        for (bool cache : {false, true}) {
            SCOPED_TRACE(std::string(row.m_name) + (cache ? ", listing cache" : ""));
            // Relative to the store's parent, so the messages read as a user
            // would write them.
            std::vector<std::string> args = {"locate", "plant/plant.stp", "--search-path",
                                             row.m_searchPath.empty() ? "store/**" : row.m_searchPath};
            args.insert(args.end(), row.m_options.begin(), row.m_options.end());
            if (cache) {
                args.push_back("--listing-cache");
            }
            AsmrepRun run = RunAsmrepIn(m_temp.Path(), args);
            ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
            const bool all = *row.m_pump != '\0' && *row.m_valve != '\0';
            EXPECT_EQ(run.m_exitStatus, all ? 0 : 1) << run.Describe() << run.m_stderr;
            auto expect = [&](const std::string& stored, const char* at) {
                const std::string found = *at == '\0' ? "missing" : "store/" + std::string(at);
                EXPECT_NE(run.m_stdout.find(stored + " -> " + found + "\n"), std::string::npos)
                    << stored << " -> " << found << " in\n"
                    << run.m_stdout;
            };
            expect("parts/pump.stp", row.m_pump);
            expect("lib\\valve.stp", row.m_valve);
            std::vector<std::string> warnings;
            for (const std::string& line : run.StderrLines()) {
                if (line.find("warning") != std::string::npos) {
                    warnings.push_back(line);
                }
            }
            ASSERT_EQ(warnings.size(), row.m_warnings.size()) << run.m_stderr;
            for (std::size_t i = 0; i < warnings.size(); ++i) {
                EXPECT_NE(warnings[i].find(row.m_warnings[i]), std::string::npos) << warnings[i];
            }
        }
    }
}

// The tree's folders are the same levels as the folders listed one by one
// in that order: the same files found, the same duplicates reported.
TEST_F(AsmrepSearchPathTree, AnswersAsTheFoldersListedInTheirOrder)
{
    fs::copy_file(m_store + "/a/deep/pump.stp", m_store + "/b/pump.stp");
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "listing cache" : "existence");
        std::vector<std::string> tree = {"locate", "plant/plant.stp", "--json", "--search-path", "store/**"};
        std::vector<std::string> listed = {"locate", "plant/plant.stp", "--json", "--search-path",
                                           "store;store/a;store/a/deep;store/b"};
        if (cache) {
            tree.push_back("--listing-cache");
            listed.push_back("--listing-cache");
        }
        TestJson a;
        TestJson b;
        std::string error;
        ASSERT_TRUE(TestJson::Parse(RunAsmrepIn(m_temp.Path(), tree).m_stdout, a, error)) << error;
        ASSERT_TRUE(TestJson::Parse(RunAsmrepIn(m_temp.Path(), listed).m_stdout, b, error)) << error;
        ASSERT_EQ(a["references"].Size(), b["references"].Size());
        for (std::size_t i = 0; i < a["references"].Size(); ++i) {
            const TestJson& x = a["references"][i];
            const TestJson& y = b["references"][i];
            SCOPED_TRACE(x["stored"].String());
            EXPECT_EQ(x["found"].IsNull(), y["found"].IsNull());
            if (!x["found"].IsNull()) {
                EXPECT_EQ(x["found"].String(), y["found"].String());
            }
            EXPECT_EQ(x.Has("also_in"), y.Has("also_in"));
            if (x.Has("also_in")) {
                EXPECT_EQ(x["also_in"].Size(), y["also_in"].Size());
                EXPECT_EQ(x["also_in"][0].String(), y["also_in"][0].String());
            }
        }
        EXPECT_EQ(a["summary"]["found"].Integer(), 5);
    }
}

} // namespace
