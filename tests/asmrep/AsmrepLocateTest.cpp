// asmrep locate on a copy of the plant example moved to another place:
// every reference is found inside the copy, a deleted part is reported
// missing once, and a file name found in two search directories warns.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

// The plant example copied into a fresh temporary directory, so that none
// of its stored paths (relative, "..\" or an absolute D:\ path) points at
// the original any more.
class AsmrepLocateMoved : public ::testing::Test
{
protected:
    // Builds the copy anew for each test, since googletest makes a fresh fixture object per test;
    // a test may therefore delete or move files in it without affecting the others. The recursive
    // option is needed because the references lead into the subfolders parts, lib and sub, which a
    // plain directory copy would leave out.
    void SetUp() override
    {
        m_copy = m_temp.Path() + "/moved/plant";
        fs::create_directories(m_copy);
        fs::copy(ExamplesDir() + "/plant", m_copy, fs::copy_options::recursive);
        m_top = m_copy + "/plant.stp";
    }

    // True when the path names an existing regular file below the copy. Both sides are
    // canonicalised first, so "..", symbolic links in the temporary path and differing spellings
    // do not affect the prefix comparison. The slash appended to the root keeps a sibling out:
    // ".../moved/plant2/x.stp" does not start with ".../moved/plant/".
    bool InsideCopy(const std::string& path) const
    {
        std::error_code error;
        std::string canonical = fs::weakly_canonical(path, error).string();
        std::string root = fs::weakly_canonical(m_copy, error).string() + "/";
        return canonical.compare(0, root.size(), root) == 0 && fs::is_regular_file(canonical, error);
    }

    // One way of calling locate: m_options is appended to the common arguments, and m_name labels
    // a failure through SCOPED_TRACE.
    struct Variant {
        const char* m_name;
        std::vector<std::string> m_options;
    };

    // The option sets that must all give the same answer on the copy. It is a method rather than a
    // constant table because the search paths contain m_copy, which is known only after SetUp.
    std::vector<Variant> Variants() const
    {
        // Search directories are joined with ";" into a single argument. These three are the
        // folders that hold the parts, whereas the last variant passes just the root above them.
        const std::string dirs = m_copy + "/parts;" + m_copy + "/lib;" + m_copy + "/sub";
        return {
            {"beside the file", {}},
            {"beside the file, listing cache", {"--listing-cache"}},
            {"search path", {"--search-path", dirs}},
            {"search path, listing cache", {"--search-path", dirs, "--listing-cache"}},
            {"search path of the copy's root, listing cache", {"--search-path", m_copy, "--listing-cache"}},
        };
    }

    ZEMBTempDir m_temp;
    std::string m_copy;
    std::string m_top;
};

// The five references exactly as the STEP files spell them, mixing forward slashes, backslashes, a
// parent step and a drive path. locate must report this stored text unchanged, so the tests
// compare it literally.
const std::set<std::string> kStored = {"parts/pump.stp", "D:\\projects\\plant\\parts\\motor.stp", "lib\\valve.stp",
                                       "sub/pipes.stp", "..\\lib\\elbow.stp"};

// Runs locate once per variant and checks the result in two passes: first that the set of stored
// names is complete and each file lies inside the copy, then that the two hardest spellings lead
// to exactly the right file.
TEST_F(AsmrepLocateMoved, FindsEveryReferenceInsideTheMovedFolder)
{
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.m_name);
        std::vector<std::string> args = {"locate", m_top, "--json"};
        args.insert(args.end(), variant.m_options.begin(), variant.m_options.end());
        TestJson json;
        AsmrepRun run = RunAsmrepJson(args, json);
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        std::set<std::string> stored;
        for (const TestJson& reference : json["references"].Items()) {
            const std::string& name = reference["stored"].String();
            stored.insert(name);
            EXPECT_EQ(reference["status"].String(), "found") << name;
            EXPECT_TRUE(InsideCopy(reference["found"].String())) << name << " -> " << reference["found"].String();
        }
        EXPECT_EQ(stored, kStored);
        // The set above drops repeats, so it cannot show a reference listed twice. With five
        // distinct names and also five entries, each name must occur once.
        EXPECT_EQ(json["references"].Size(), kStored.size()) << "each reference listed once";
        // Lying inside the copy does not prove it is the right file, so these two are compared by
        // file identity. fs::equivalent ignores how a path is spelled, and its error_code form
        // returns false instead of throwing when a path does not exist.
        for (const TestJson& reference : json["references"].Items()) {
            const std::string& name = reference["stored"].String();
            std::error_code error;
            if (name == "D:\\projects\\plant\\parts\\motor.stp") {
                EXPECT_TRUE(fs::equivalent(reference["found"].String(), m_copy + "/parts/motor.stp", error));
            }
            // This reference is relative to the file that holds it, not to the top assembly: from
            // sub/pipes.stp, "..\lib\elbow.stp" gives lib/elbow.stp in the copy, while from
            // plant.stp it would lead out to moved/lib. Hence the check of referenced_by as well.
            if (name == "..\\lib\\elbow.stp") {
                EXPECT_TRUE(fs::equivalent(reference["found"].String(), m_copy + "/lib/elbow.stp", error));
                EXPECT_TRUE(fs::equivalent(reference["referenced_by"].String(), m_copy + "/sub/pipes.stp", error));
            }
        }
        EXPECT_EQ(json["summary"]["references"].Integer(), 5);
        EXPECT_EQ(json["summary"]["found"].Integer(), 5);
        EXPECT_EQ(json["summary"]["missing"].Integer(), 0);
    }
}

TEST_F(AsmrepLocateMoved, ReportsTheDeletedPartMissingOnce)
{
    // Removed once before the loop, so every variant runs on the same tree, with four parts
    // present and one gone.
    fs::remove(m_copy + "/lib/valve.stp");
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.m_name);
        std::vector<std::string> args = {"locate", m_top, "--json"};
        args.insert(args.end(), variant.m_options.begin(), variant.m_options.end());
        TestJson json;
        AsmrepRun run = RunAsmrepJson(args, json);
        EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
        // Counted per variant. The entry stays in the list with a null "found", so the list still
        // has five items while the summary splits them into 4 found and 1 missing.
        int missing = 0;
        for (const TestJson& reference : json["references"].Items()) {
            const std::string& name = reference["stored"].String();
            if (reference["status"].String() == "missing") {
                ++missing;
                EXPECT_EQ(name, "lib\\valve.stp");
                EXPECT_TRUE(reference["found"].IsNull());
                const TestJson& candidates = reference["candidates"];
                // An assertion rather than an expectation, as an empty list would make the search
                // below meaningless. 0u matches the unsigned type of Size().
                ASSERT_GT(candidates.Size(), 0u) << "the candidates that were tried";
                bool triedValve = false;
                for (const TestJson& candidate : candidates.Items()) {
                    const std::string& text = candidate.String();
                    // Only the file name is looked for, so the check holds for whichever
                    // directories and separators a variant's candidates use; one matching
                    // candidate is enough.
                    triedValve = triedValve || text.find("valve.stp") != std::string::npos;
                }
                EXPECT_TRUE(triedValve);
            } else {
                EXPECT_EQ(reference["status"].String(), "found") << name;
                EXPECT_TRUE(InsideCopy(reference["found"].String())) << name;
            }
        }
        EXPECT_EQ(missing, 1);
        EXPECT_EQ(json["references"].Size(), 5u);
        EXPECT_EQ(json["summary"]["references"].Integer(), 5);
        EXPECT_EQ(json["summary"]["found"].Integer(), 4);
        EXPECT_EQ(json["summary"]["missing"].Integer(), 1);
    }
}

// Checks the two output streams separately: the complaint about the missing file belongs on
// stderr, the per-reference result and the totals on stdout. Since only stderr lines are counted,
// the "-> missing" line on stdout does not add to the single mention allowed.
TEST_F(AsmrepLocateMoved, TextOutputNamesTheMissingPartOnceAndSummarises)
{
    fs::remove(m_copy + "/lib/valve.stp");
    AsmrepRun run = RunAsmrep({"locate", m_top});
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    int mentions = 0;
    for (const std::string& line : run.StderrLines()) {
        if (line.find("valve.stp") != std::string::npos) {
            ++mentions;
            EXPECT_NE(line.find("missing"), std::string::npos) << line;
            EXPECT_NE(line.find(m_top), std::string::npos) << "names the referencing file: " << line;
        }
    }
    EXPECT_EQ(mentions, 1) << run.m_stderr;
    EXPECT_NE(run.m_stdout.find("5 references: 4 found, 1 missing"), std::string::npos) << run.m_stdout;
    EXPECT_NE(run.m_stdout.find("lib\\valve.stp -> missing"), std::string::npos) << run.m_stdout;
}

// The pump's file lies in two search directories and nowhere else.
class AsmrepLocateDuplicate : public AsmrepLocateMoved
{
protected:
    // googletest calls only this override, so the base SetUp is called by hand, and first, because
    // it creates the copy the pump is taken from. The file is copied before it is renamed, as the
    // rename removes it from parts. The result is two separate files with equal content, which
    // fs::equivalent can tell apart.
    void SetUp() override
    {
        AsmrepLocateMoved::SetUp();
        m_first = m_temp.AddDirectory("first");
        m_second = m_temp.AddDirectory("second");
        fs::copy_file(m_copy + "/parts/pump.stp", m_first + "/pump.stp");
        fs::rename(m_copy + "/parts/pump.stp", m_second + "/pump.stp");
    }

    std::string m_first;
    std::string m_second;
};

// Swaps the order of the two directories, so a fixed preference for one of them, by name for
// instance, would fail in half of the rows. The order has to hold for text and JSON output, and
// with the listing cache.
TEST_F(AsmrepLocateDuplicate, WarnsAndTheFirstSearchDirectoryWins)
{
    struct Row {
        const char* m_name;
        bool m_firstBeforeSecond;
        bool m_json;
        bool m_listingCache;
    };
    const Row rows[] = {
        {"first;second", true, false, false},
        {"second;first", false, false, false},
        {"first;second --json", true, true, false},
        {"second;first --json --listing-cache", false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        const std::string& winner = row.m_firstBeforeSecond ? m_first : m_second;
        const std::string& other = row.m_firstBeforeSecond ? m_second : m_first;
        // The copy's root comes last and holds no pump file any more, so exactly two matches
        // remain: the winner and one other.
        std::vector<std::string> args = {"locate", m_top, "--search-path", winner + ";" + other + ";" + m_copy};
        if (row.m_json) {
            args.push_back("--json");
        }
        if (row.m_listingCache) {
            args.push_back("--listing-cache");
        }
        AsmrepRun run = RunAsmrep(args);
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        int warnings = 0;
        for (const std::string& line : run.StderrLines()) {
            // Both words must be on the same line, so warnings about other files are not counted.
            // The warning has to name the path that was passed over, which the winner's path alone
            // would not reveal.
            if (line.find("warning") != std::string::npos && line.find("pump.stp") != std::string::npos) {
                ++warnings;
                EXPECT_NE(line.find(other + "/pump.stp"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(warnings, 1) << run.m_stderr;
        std::error_code error;
        if (row.m_json) {
            TestJson json;
            std::string parseError;
            ASSERT_TRUE(TestJson::Parse(run.m_stdout, json, parseError)) << parseError;
            // Without this flag, output that lacks the pump's entry would skip every check in the
            // loop and pass.
            bool seen = false;
            for (const TestJson& reference : json["references"].Items()) {
                if (reference["stored"].String() != "parts/pump.stp") {
                    continue;
                }
                seen = true;
                EXPECT_TRUE(fs::equivalent(reference["found"].String(), winner + "/pump.stp", error));
                // Must hold before element 0 is read. A single entry also shows that the winner is
                // not repeated among the other places.
                ASSERT_EQ(reference["also_in"].Size(), 1u);
                EXPECT_TRUE(fs::equivalent(reference["also_in"][0].String(), other + "/pump.stp", error));
            }
            EXPECT_TRUE(seen);
        } else {
            // Text output is compared by spelling, not by file identity: the path must be the
            // search directory as given, followed by "/pump.stp".
            EXPECT_NE(run.m_stdout.find("parts/pump.stp -> " + winner + "/pump.stp"), std::string::npos)
                << run.m_stdout;
        }
    }
}

} // namespace

// Where a reference is looked for, in order: the stored path as written
// (beside the referring file here), then --root, then the search path, as
// --mode orders them. A copy of xr1-tc-214 is moved into a temporary
// directory; the rod goes into folder A, and A also holds a second copy of
// the nut, so that the order decides which nut is found.
class AsmrepLocateOrder : public ::testing::Test
{
protected:
    // GTEST_SKIP leaves SetUp and keeps the test body from running, so the tests below can rely on
    // the paths being set. Afterwards the tree holds lbr, nut, blt and plt, and A holds nut and
    // rod: the rod shows whether A is searched at all, the nut whether it is searched before the
    // tree.
    void SetUp() override
    {
        const std::string source = StepDataDir() + "/occt-dataset/xr1-tc-214";
        std::error_code error;
        if (!fs::is_directory(source, error)) {
            GTEST_SKIP() << "no " << source;
        }
        m_tree = m_temp.Path() + "/moved/tree";
        m_a = m_temp.AddDirectory("A");
        fs::create_directories(m_tree);
        fs::copy(source, m_tree, fs::copy_options::recursive);
        fs::rename(m_tree + "/xr1-tc-rod.stp", m_a + "/xr1-tc-rod.stp");
        fs::copy_file(m_tree + "/xr1-tc-nut.stp", m_a + "/xr1-tc-nut.stp");
        m_top = m_tree + "/trj4_xr1-tc-214.stp";
    }

    ZEMBTempDir m_temp;
    std::string m_tree;
    std::string m_a;
    std::string m_top;
};

TEST_F(AsmrepLocateOrder, StoredPathThenRootThenSearchPathAsTheModeOrders)
{
    // Where each reference must be found: 'T' the moved tree, 'A' folder A,
    // '-' missing; in the order lbr, nut, blt, plt, rod.
    struct Row {
        const char* m_name;
        std::vector<std::string> m_options;
        // One letter per entry of names, in the same order, so the two must be changed together.
        // "TATTA" means the nut and the rod come from A and the other three from the tree.
        const char* m_expected;
    };
    const std::string a = m_a;
    const std::string tree = m_tree;
    // With root-only and root A, the place beside the assembly is not tried, so only the nut and
    // rod turn up: "-A--A". Adding the tree as search path fills the gaps but leaves the nut in A,
    // because the root comes before the search path: "TATTA".
    const Row rows[] = {
        {"no options", {}, "TTTT-"},
        {"search path A", {"--search-path", a}, "TTTTA"},
        {"search path A, listing cache", {"--search-path", a, "--listing-cache"}, "TTTTA"},
        {"root A", {"--root", a}, "TTTTA"},
        {"root A, root first", {"--root", a, "--mode", "root-then-relative"}, "TATTA"},
        {"root A, root only", {"--root", a, "--mode", "root-only"}, "-A--A"},
        {"root A, root only, search path tree", {"--root", a, "--mode", "root-only", "--search-path", tree}, "TATTA"},
        {"root tree, search path A, root only", {"--root", tree, "--mode", "root-only", "--search-path", a}, "TTTTA"},
        {"old root elsewhere, search path A", {"--old-root", "/nowhere", "--search-path", a}, "TTTTA"},
    };
    const char* names[] = {"xr1-tc-lbr.stp", "xr1-tc-nut.stp", "xr1-tc-blt.stp", "xr1-tc-plt.stp", "xr1-tc-rod.stp"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        std::vector<std::string> args = {"locate", m_top, "--json"};
        args.insert(args.end(), row.m_options.begin(), row.m_options.end());
        TestJson json;
        AsmrepRun run = RunAsmrepJson(args, json);
        // A single '-' is enough for exit status 1; the rows without one expect 0.
        const bool complete = std::string(row.m_expected).find('-') == std::string::npos;
        EXPECT_EQ(run.m_exitStatus, complete ? 0 : 1) << run.Describe();
        std::map<std::string, std::string> found;
        for (const TestJson& reference : json["references"].Items()) {
            // A null result is stored as an empty path, which the default case below compares
            // with. In the 'T' and 'A' cases an empty path fails, since it is equivalent to no
            // file.
            found[reference["stored"].String()] = reference["found"].IsNull() ? "" : reference["found"].String();
        }
        for (int i = 0; i < 5; ++i) {
            const std::string& path = found[names[i]];
            std::error_code error;
            switch (row.m_expected[i]) {
            case 'T':
                EXPECT_TRUE(fs::equivalent(path, m_tree + "/" + names[i], error)) << names[i] << " " << path;
                break;
            case 'A': EXPECT_TRUE(fs::equivalent(path, m_a + "/" + names[i], error)) << names[i] << " " << path; break;
            default: EXPECT_EQ("", path) << names[i];
            }
        }
    }
}

// Passes folder A twice, so a search that did not drop repeated directories would try the same
// path twice for one reference.
TEST_F(AsmrepLocateOrder, TraceNamesEachCandidateOnce)
{
    AsmrepRun run = RunAsmrep({"locate", m_top, "--trace", "--search-path", m_a + ";" + m_a});
    EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
    std::set<std::string> seen;
    std::string reference;
    for (const std::string& line : run.StdoutLines()) {
        // rfind with position 0 tests for a prefix. Lines starting with it are candidates; any
        // other line begins a new group, so the set is emptied and repeats are judged per
        // reference, not across the whole output.
        if (line.rfind("    tried ", 0) != 0) {
            reference = line;
            seen.clear();
            continue;
        }
        EXPECT_TRUE(seen.insert(line).second) << "twice under " << reference << ": " << line;
    }
}

// Needs both places in one run: the rod is only in A, the other parts are beside the assembly.
// Besides the exit status, stderr is checked so that a part reported as not found does not go
// unnoticed.
TEST_F(AsmrepLocateOrder, SplitFindsThePartsBesideTheAssemblyWithASearchPath)
{
    const std::string out = m_temp.Path() + "/out";
    AsmrepRun run = RunAsmrep({"split", m_top, out, "--search-path", m_a, "--jobs", "1"});
    EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
    EXPECT_EQ(run.m_stderr.find("not found"), std::string::npos) << run.m_stderr;
}

// info with references it cannot find: the totals of what it read, then
// one line per missing file naming every path tried, and exit status 1.
TEST_F(AsmrepLocateOrder, InfoNamesEveryPathTriedForAMissingFileAndFails)
{
    // A held the only copy of the rod, so now no search can find it, while both places must still
    // be named as tried.
    fs::remove(m_a + "/xr1-tc-rod.stp");
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args = {"info", m_top, "--search-path", m_a};
        if (json) {
            args.push_back("--json");
        }
        AsmrepRun run = RunAsmrep(args);
        EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
        // Holds single paths in the JSON pass but whole message lines in the text pass, which is
        // why the comparisons by index after the branches apply to JSON only.
        std::vector<std::string> tried;
        if (json) {
            TestJson parsed;
            std::string error;
            ASSERT_TRUE(TestJson::Parse(run.m_stdout, parsed, error)) << error;
            ASSERT_EQ(parsed["missing"].Size(), 1u);
            EXPECT_EQ(parsed["missing"][0]["stored"].String(), "xr1-tc-rod.stp");
            for (const TestJson& path : parsed["missing"][0]["looked_for"].Items()) {
                tried.push_back(path.String());
            }
        } else {
            for (const std::string& line : run.StderrLines()) {
                if (line.find("xr1-tc-rod.stp") != std::string::npos) {
                    // The expected text stops after the second path, without a closing bracket, so
                    // further candidates may follow. The order is fixed: beside the assembly
                    // first, then the search path.
                    EXPECT_NE(
                        line.find("missing (looked for " + m_tree + "/xr1-tc-rod.stp, " + m_a + "/xr1-tc-rod.stp"),
                        std::string::npos)
                        << line;
                    tried.push_back(line);
                }
            }
        }
        EXPECT_FALSE(tried.empty()) << run.m_stderr;
        if (json) {
            EXPECT_EQ(tried[0], m_tree + "/xr1-tc-rod.stp");
            EXPECT_EQ(tried[1], m_a + "/xr1-tc-rod.stp");
        }
    }
}

namespace
{

// A reference stored as an absolute path to a file that is there, outside
// the assembly's folder: every command finds that file as it is written.
TEST(AsmrepLocateAbsolute, AnAbsoluteStoredPathThatExistsIsFound)
{
    ZEMBTempDir temp;
    const std::string plant = temp.Path() + "/plant";
    fs::copy(ExamplesDir() + "/plant", plant, fs::copy_options::recursive);
    const std::string elsewhere = temp.AddDirectory("elsewhere") + "/pump.stp";
    fs::rename(plant + "/parts/pump.stp", elsewhere);
    const std::string top = plant + "/plant.stp";
    std::string text;
    {
        // Binary mode keeps the line endings as they are. The inner block closes the input before
        // the same file is truncated for writing.
        std::ifstream in(top, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string stored = "'parts/pump.stp'";
    // Guards the replacement below, which would throw if the text were not found. The quotes are
    // part of the search, so only the complete string literal matches and not a longer path ending
    // in it.
    ASSERT_NE(text.find(stored), std::string::npos);
    text.replace(text.find(stored), stored.size(), "'" + elsewhere + "'");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before asmrep reads it.
    std::ofstream(top, std::ios::binary | std::ios::trunc) << text;

    TestJson json;
    AsmrepRun locate = RunAsmrepJson({"locate", top, "--json"}, json);
    EXPECT_EQ(locate.m_exitStatus, 0) << locate.Describe();
    bool seen = false;
    for (const TestJson& reference : json["references"].Items()) {
        if (reference["stored"].String() == elsewhere) {
            seen = true;
            ASSERT_FALSE(reference["found"].IsNull());
            std::error_code error;
            EXPECT_TRUE(fs::equivalent(reference["found"].String(), elsewhere, error)) << reference["found"].String();
        }
    }
    // Also proves that the stored text is reported as the absolute path just written, since the
    // loop recognises the entry by it.
    EXPECT_TRUE(seen) << locate.m_stdout;
    AsmrepRun info = RunAsmrep({"info", top});
    EXPECT_EQ(info.m_exitStatus, 0) << info.Describe();
    AsmrepRun split = RunAsmrep({"split", top, temp.Path() + "/out"});
    EXPECT_EQ(split.m_exitStatus, 0) << split.Describe();
}

} // namespace

namespace
{

// Components moved from a folder that is gone into the 20 folders of a
// search path: some names in more than one folder, one folder named twice
// in other spellings, names of a second extension in folders listed
// before those names come up, and one name nowhere.
class AsmrepLocateListings : public ::testing::Test
{
protected:
    static constexpr int kFolders = 20;

    void SetUp() override
    {
        m_lib = m_temp.AddDirectory("lib");
        for (int f = 0; f < kFolders; ++f) {
            m_temp.AddDirectory("lib/" + Folder(f));
        }
        std::string search;
        for (int f = 0; f < kFolders; ++f) {
            search += (f > 0 ? ";" : "") + m_lib + "/" + Folder(f);
        }
        // The third folder again, once with a trailing separator and once
        // through its neighbour: the file found there is no duplicate.
        m_searchPath = search + ";" + m_lib + "/d03/;" + m_lib + "/d04/../d03";

        std::vector<std::string> stored;
        for (int i = 0; i < 40; ++i) {
            // The first .step name comes up when its folder is listed.
            const std::string name = "c" + std::to_string(i) + (i == 27 || i == 34 ? ".step" : ".stp");
            stored.push_back(name);
            Put(i % kFolders, name);
            if (i % 5 == 0) {
                Put((i + 3) % kFolders, name); // a duplicate
            }
            if (i == 10) {
                Put(19, name); // a third copy, in the last folder
            }
        }
        // A name that only ignoring case is c2.stp, in a folder after c2's:
        // here that is another file, not a duplicate.
        Put(9, "C2.stp");
        stored.push_back("gone.stp");
        // Eight names in two folders and one in three; the copies of c0 and
        // c20 in the folder named three times are told thrice.
        m_duplicates = 13;
        m_top = m_temp.AddFile("top.stp", TopFile(stored));
    }

    static std::string Folder(int f) { return (f < 10 ? "d0" : "d") + std::to_string(f); }

    void Put(int folder, const std::string& name)
    {
        m_temp.AddFile("lib/" + Folder(folder) + "/" + name,
                       "ISO-10303-21;\nHEADER;\nFILE_NAME('" + name +
                           "','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n"
                           "#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                           "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                           "#4=PRODUCT('p','p','',(#2));\n#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n"
                           "#6=PRODUCT_DEFINITION('design','',#5,#3);\nENDSEC;\nEND-ISO-10303-21;\n");
    }

    // An assembly of one instance of each stored name, stored under the
    // folder the parts were moved from.
    static std::string TopFile(const std::vector<std::string>& stored)
    {
        std::string text = "ISO-10303-21;\nHEADER;\nFILE_NAME('top.stp','',(''),(''),'','','');\n"
                           "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n"
                           "#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                           "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                           "#4=PRODUCT('top','top','',(#2));\n#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n"
                           "#6=PRODUCT_DEFINITION('design','',#5,#3);\n";
        int id = 7;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            auto ref = [&](int offset) { return "#" + std::to_string(id + offset); };
            text += ref(0) + "=PRODUCT('p" + std::to_string(i) + "','','',(#2));\n";
            text += ref(1) + "=PRODUCT_DEFINITION_FORMATION('',''," + ref(0) + ");\n";
            text += ref(2) + "=PRODUCT_DEFINITION('design',''," + ref(1) + ",#3);\n";
            text += ref(3) + "=DOCUMENT_TYPE('geometry');\n";
            text += ref(4) + "=DOCUMENT_FILE('old\\\\" + stored[i] + "','',''," + ref(3) + ",' ',' ');\n";
            text += ref(5) + "=APPLIED_DOCUMENT_REFERENCE(" + ref(4) + ",'',(" + ref(2) + "));\n";
            text +=
                ref(6) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u" + std::to_string(i) + "','','',#6," + ref(2) + ",$);\n";
            id += 7;
        }
        return text + "ENDSEC;\nEND-ISO-10303-21;\n";
    }

    static int Warnings(const AsmrepRun& run)
    {
        int warnings = 0;
        for (const std::string& line : run.StderrLines()) {
            warnings += line.find(" is also in ") != std::string::npos ? 1 : 0;
        }
        return warnings;
    }

    ZEMBTempDir m_temp;
    std::string m_lib;
    std::string m_searchPath;
    std::string m_top;
    int m_duplicates = 0;
};

// The cache changes how the answers are had, not the answers: the first
// folder that holds a name wins, the others are reported, and every byte
// of both outputs is the same.
TEST_F(AsmrepLocateListings, ReportEqualsTheOneWithoutTheCache)
{
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"--json"},
        {"--mode", "root-only"},
        {"--mode", "root-then-relative", "--json"},
    };
    for (const std::vector<std::string>& options : rows) {
        std::string name;
        for (const std::string& option : options) {
            name += option + " ";
        }
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"locate", m_top, "--search-path", m_searchPath};
        args.insert(args.end(), options.begin(), options.end());
        AsmrepRun without = RunAsmrep(args);
        args.push_back("--listing-cache");
        AsmrepRun with = RunAsmrep(args);
        EXPECT_EQ(without.m_exitStatus, 1) << without.Describe() << without.m_stderr;
        EXPECT_EQ(with.m_exitStatus, 1) << with.Describe();
        // A missing reference's candidates name the listings read for it
        // too; the paths tried are the same.
        EXPECT_EQ(std::regex_replace(with.m_stdout, std::regex("\"listing of [^\"]*\",?"), ""), without.m_stdout);
        EXPECT_EQ(with.m_stderr, without.m_stderr);
        EXPECT_EQ(Warnings(without), m_duplicates) << without.m_stderr;
        const std::string found = !options.empty() && options.back() == "--json" ? "\"found\":\"" : "-> ";
        EXPECT_NE(without.m_stdout.find(found + m_lib + "/d07/c27.step"), std::string::npos) << without.m_stdout;
        EXPECT_NE(
            without.m_stderr.find("c10.stp is also in " + m_lib + "/d13/c10.stp; using " + m_lib + "/d10/c10.stp"),
            std::string::npos)
            << without.m_stderr;
        EXPECT_NE(without.m_stderr.find("c10.stp is also in " + m_lib + "/d19/c10.stp"), std::string::npos);
        EXPECT_EQ(without.m_stderr.find("also in " + m_lib + "/d03/c3.stp"), std::string::npos) << without.m_stderr;
    }
}

// The syscalls that name a component file (one in a folder of `lib`), and
// whether any was made after the last of them opened
// its file.
struct ComponentCalls {
    std::set<std::string> m_named;
    std::map<std::string, int> m_calls; // by path named
    bool m_afterReading = false;
};

ComponentCalls TraceComponentCalls(const std::string& trace, const std::string& lib)
{
    ComponentCalls calls;
    std::istringstream lines(ReadWholeFile(trace));
    std::string line;
    bool opened = false;
    while (std::getline(lines, line)) {
        const std::string start = "\"" + lib + "/";
        std::size_t at = line.find(start);
        if (at == std::string::npos) {
            continue;
        }
        std::size_t end = line.find('"', at + 1);
        std::string path = line.substr(at + 1, end - at - 1);
        std::string inLib = path.substr(start.size() - 1);
        std::size_t slash = inLib.find('/');
        if (slash == std::string::npos || slash + 1 == inLib.size() ||
            inLib.find('/', slash + 1) != std::string::npos || inLib.substr(slash + 1) == "..") {
            continue;
        }
        calls.m_named.insert(path);
        ++calls.m_calls[path];
        if (line.find("openat(") != std::string::npos) {
            opened = true;
            calls.m_afterReading = false;
        } else if (opened) {
            calls.m_afterReading = true;
        }
    }
    return calls;
}

// With the cache the folders are listed and the found files read; no
// other file of a component is asked for, neither while the references
// are looked for nor when the duplicates are reported.
TEST_F(AsmrepLocateListings, CacheNamesNoComponentFileButTheOnesRead)
{
    const std::string trace = m_temp.Path() + "/trace";
    auto traced = [&](bool cache, TestJson& json) {
        std::vector<std::string> words = {"strace",    "-f",     "-qq", "-e",     "trace=%file",   "-o",        trace,
                                          ASMREP_PATH, "locate", m_top, "--json", "--search-path", m_searchPath};
        if (cache) {
            words.push_back("--listing-cache");
        }
        AsmrepRun run = RunProgram(words);
        std::string error;
        EXPECT_TRUE(TestJson::Parse(run.m_stdout, json, error)) << error << run.m_stderr;
        return run;
    };
    TestJson json;
    AsmrepRun run = traced(true, json);
    if (!run.m_started || !fs::exists(trace) || run.m_exitStatus != 1) {
        GTEST_SKIP() << "strace cannot trace here: " << run.Describe() << " " << run.m_stderr.substr(0, 200);
    }
    std::set<std::string> found;
    for (const TestJson& reference : json["references"].Items()) {
        if (!reference["found"].IsNull()) {
            found.insert(reference["found"].String());
        }
    }
    ASSERT_EQ(found.size(), 40u);
    ComponentCalls with = TraceComponentCalls(trace, m_lib);
    std::set<std::string> asked;
    for (const std::string& path : with.m_named) {
        if (found.count(path) == 0) {
            asked.insert(path);
        }
    }
    EXPECT_TRUE(asked.empty()) << asked.size() << " asked for, first " << (asked.empty() ? "" : *asked.begin());
    EXPECT_FALSE(with.m_afterReading);
    // A part's file is named once, by the open that reads it.
    for (const auto& calls : with.m_calls) {
        EXPECT_EQ(calls.second, 1) << calls.first;
    }

    // The same trace sees the checks the existence way makes.
    TestJson plain;
    traced(false, plain);
    ComponentCalls without = TraceComponentCalls(trace, m_lib);
    EXPECT_GT(without.m_named.size(), found.size() * 5);
    EXPECT_TRUE(without.m_afterReading);
}

// lib/** is lib and its 20 folders in name order: the same answers and
// duplicates as those folders listed one by one, and with the cache, no
// file of a component asked for but the ones read, the tree's folders
// listed for their subfolders included.
TEST_F(AsmrepLocateListings, TreeEntryAnswersAsItsFoldersAndWithTheCacheChecksNoFile)
{
    std::string folders = m_lib;
    for (int f = 0; f < kFolders; ++f) {
        folders += ";" + m_lib + "/" + Folder(f);
    }
    AsmrepRun listed = RunAsmrep({"locate", m_top, "--search-path", folders});
    AsmrepRun tree = RunAsmrep({"locate", m_top, "--search-path", m_lib + "/**"});
    EXPECT_EQ(tree.m_exitStatus, 1) << tree.Describe();
    EXPECT_EQ(tree.m_stdout, listed.m_stdout);
    EXPECT_EQ(tree.m_stderr, listed.m_stderr);
    // Eight names in two folders, c10 in three; the folder the search path
    // above names thrice is one folder of the tree.
    EXPECT_EQ(Warnings(tree), 9) << tree.m_stderr;

    const std::string trace = m_temp.Path() + "/trace";
    AsmrepRun run = RunProgram({"strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, ASMREP_PATH, "locate", m_top,
                                "--json", "--search-path", m_lib + "/**", "--listing-cache"});
    if (!run.m_started || !fs::exists(trace) || run.m_exitStatus != 1) {
        GTEST_SKIP() << "strace cannot trace here: " << run.Describe() << " " << run.m_stderr.substr(0, 200);
    }
    TestJson json;
    std::string error;
    ASSERT_TRUE(TestJson::Parse(run.m_stdout, json, error)) << error;
    std::set<std::string> found;
    for (const TestJson& reference : json["references"].Items()) {
        if (!reference["found"].IsNull()) {
            found.insert(reference["found"].String());
        }
    }
    ASSERT_EQ(found.size(), 40u);
    std::set<std::string> asked;
    for (const std::string& path : TraceComponentCalls(trace, m_lib).m_named) {
        if (found.count(path) == 0) {
            asked.insert(path);
        }
    }
    EXPECT_TRUE(asked.empty()) << asked.size() << " asked for, first " << (asked.empty() ? "" : *asked.begin());
}

} // namespace
