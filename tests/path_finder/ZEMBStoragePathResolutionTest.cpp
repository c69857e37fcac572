/*
 * Tests the two public lookups: GetActualStoragePath, where the mode decides which strategies run
 * and in what order, and GetActualStoragePathUsingSearchPath, which repeats the lookup for each
 * search-path directory and its parents. The walk puts each level into the finder as its runtime
 * root, tries that root directly, then runs the whole mode dispatch, and leaves the root empty at
 * the end. Tables fix the exact probes of the existence way. Later tests hold the listing way,
 * with its handed-on reader map, against the existence way and against a hand-driven twin.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZEMBPathFinderTestSupport.h"

namespace
{

const char* const kUntouched = "untouched";
// The three modes that the dispatch handles, 0, 1 and 2 in the order declared here. The tests also
// pass other numbers on purpose.
constexpr int kRelativeThenRoot = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT;
constexpr int kRootOnly = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY;
constexpr int kRootThenRelative = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE;

// With absolute root D:\work\car, the relative candidate keeps engine and the root candidate drops
// it, so the two never name the same file. The first hit ends the dispatch. If both fail, out
// holds the candidate tested last, which is the root one in mode 0 and the relative one in mode 2.
// A number without a strategy fails before any probe and leaves out alone.
TEST(ActualStoragePathTest, ModeOrdersTheStrategies)
{
    // Runtime root {tmp}/copy/car stands for E:\copy\car.
    const std::string relative = R"({tmp}/copy/car\engine\piston.prt)";
    const std::string inRoot = R"({tmp}/copy/car\piston.prt)";
    const std::string relativeFile = "{tmp}/copy/car/engine/piston.prt";
    const std::string rootFile = "{tmp}/copy/car/piston.prt";
    struct Case {
        const char* name;
        int mode;
        std::vector<std::string> files;
        long expected;
        std::string expectedOut;
        std::vector<std::string> expectedChecks;
    };
    const std::vector<Case> cases = {
        {"0, neither", kRelativeThenRoot, {}, ZEMB_E_FAIL, inRoot, {relative, inRoot}},
        {"0, relative only", kRelativeThenRoot, {relativeFile}, ZEMB_S_OK, relative, {relative}},
        {"0, directly in the root only", kRelativeThenRoot, {rootFile}, ZEMB_S_OK, inRoot, {relative, inRoot}},
        {"0, both", kRelativeThenRoot, {relativeFile, rootFile}, ZEMB_S_OK, relative, {relative}},
        {"1, relative only", kRootOnly, {relativeFile}, ZEMB_E_FAIL, inRoot, {inRoot}},
        {"1, in the root", kRootOnly, {rootFile}, ZEMB_S_OK, inRoot, {inRoot}},
        {"2, both", kRootThenRelative, {relativeFile, rootFile}, ZEMB_S_OK, inRoot, {inRoot}},
        {"2, relative only", kRootThenRelative, {relativeFile}, ZEMB_S_OK, relative, {inRoot, relative}},
        {"2, neither", kRootThenRelative, {}, ZEMB_E_FAIL, relative, {inRoot, relative}},
        {"3", 3, {relativeFile, rootFile}, ZEMB_E_FAIL, kUntouched, {}},
        {"5", 5, {relativeFile, rootFile}, ZEMB_E_FAIL, kUntouched, {}},
        {"-1", -1, {relativeFile, rootFile}, ZEMB_E_FAIL, kUntouched, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string("mode ") + row.name);
        ZEMBLeakCheck leaks;
        ZEMBPathFinderDisk disk(false);
        disk.AddFiles(row.files);
        ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(S(R"(D:\work\car)")), disk.Path("{tmp}/copy/car"),
                                          ZEMBFilePath(S(R"(D:\work\car\engine\piston.prt)")), row.mode);
        // The constructor stores any number as given; an unknown mode shows only when a lookup
        // runs.
        EXPECT_EQ(row.mode, ZEMBPathFinderAccess::Mode(finder));
        ZEMBFilePath out(S(kUntouched));
        EXPECT_ZEMB_RESULT(row.expected, finder.GetActualStoragePath(out));
        EXPECT_EQ(disk.Expand(row.expectedOut), U8(out.GetPath()));
        EXPECT_EQ(disk.Expand(row.expectedChecks), disk.Checks());
    }
}

// A row for the search-path walk. It has no runtime root, because the walk replaces whatever root
// the finder was built with.
struct SearchCase {
    const char* name;
    bool inMemory;
    int mode;
    const char* absoluteRoot;
    const char* componentPath;
    // Directories separated by semicolons; may hold {tmp}.
    const char* searchPath;
    std::vector<std::string> files;
    long expected;
    // Empty: out keeps kUntouched.
    const char* expectedOut;
    std::vector<std::string> expectedChecks;
};

const char* const kBolt = R"(X:\old\bolt.prt)";
const char* const kPiston = R"(D:\work\car\engine\piston.prt)";

// Existence way. Each level is tried by the runtime root and then by the
// whole mode dispatch, so in mode 1 every level tests its candidate twice.
const std::vector<SearchCase>& SearchCases()
{
    // A level that fails costs two probes in mode 1, three in modes 0 and 2, and one in a mode
    // without strategies. In the first row C:\lib\std, C:\lib and C: fail with two each, and
    // D:\parts is found by its first call, which makes seven. The next token starts only after all
    // parents of the current one have failed, so a file in C:\lib wins over one in D:\parts.
    static const std::vector<SearchCase> cases = {
        {"levels C:\\lib\\std, C:\\lib, C:, then D:\\parts",
         true,
         kRootOnly,
         "",
         kBolt,
         R"(C:\lib\std;D:\parts)",
         {R"(D:\parts\bolt.prt)"},
         ZEMB_S_OK,
         R"(D:\parts\bolt.prt)",
         {R"(C:\lib\std\bolt.prt)", R"(C:\lib\std\bolt.prt)", R"(C:\lib\bolt.prt)", R"(C:\lib\bolt.prt)",
          R"(C:\bolt.prt)", R"(C:\bolt.prt)", R"(D:\parts\bolt.prt)"}},
        {"a parent level wins over the next token",
         true,
         kRootOnly,
         "",
         kBolt,
         R"(C:\lib\std;D:\parts)",
         {R"(C:\lib\bolt.prt)", R"(D:\parts\bolt.prt)"},
         ZEMB_S_OK,
         R"(C:\lib\bolt.prt)",
         {R"(C:\lib\std\bolt.prt)", R"(C:\lib\std\bolt.prt)", R"(C:\lib\bolt.prt)"}},
        {"network share walks up to the server",
         true,
         kRootOnly,
         "",
         kBolt,
         R"(\\srv\share\lib)",
         {},
         ZEMB_E_FAIL,
         R"(\\srv\bolt.prt)",
         {R"(\\srv\share\lib\bolt.prt)", R"(\\srv\share\lib\bolt.prt)", R"(\\srv\share\bolt.prt)",
          R"(\\srv\share\bolt.prt)", R"(\\srv\bolt.prt)", R"(\\srv\bolt.prt)"}},
        {"no backslash: one level",
         true,
         kRootOnly,
         "",
         kBolt,
         "lib",
         {},
         ZEMB_E_FAIL,
         R"(lib\bolt.prt)",
         {R"(lib\bolt.prt)", R"(lib\bolt.prt)"}},
        {"forward slashes: one level",
         true,
         kRootOnly,
         "",
         kBolt,
         "C:/lib/std",
         {},
         ZEMB_E_FAIL,
         R"(C:/lib/std\bolt.prt)",
         {R"(C:/lib/std\bolt.prt)", R"(C:/lib/std\bolt.prt)"}},
        {"only a leading backslash: one level",
         true,
         kRootOnly,
         "",
         kBolt,
         R"(\lib)",
         {},
         ZEMB_E_FAIL,
         R"(\lib\bolt.prt)",
         {R"(\lib\bolt.prt)", R"(\lib\bolt.prt)"}},
        {"shortened to / ends the walk",
         true,
         kRootOnly,
         "",
         kBolt,
         R"(/\data)",
         {},
         ZEMB_E_FAIL,
         R"(/\data\bolt.prt)",
         {R"(/\data\bolt.prt)", R"(/\data\bolt.prt)"}},
        {"shortened to // ends the walk",
         true,
         kRootOnly,
         "",
         kBolt,
         R"(//\data)",
         {},
         ZEMB_E_FAIL,
         R"(//\data\bolt.prt)",
         {R"(//\data\bolt.prt)", R"(//\data\bolt.prt)"}},
        {"only empty tokens", true, kRootOnly, "", kBolt, ";;", {R"(.\bolt.prt)"}, ZEMB_E_FAIL, "", {}},
        {"empty tokens are skipped",
         true,
         kRootOnly,
         "",
         kBolt,
         R"(;C:\a;;D:\b;)",
         {R"(D:\b\bolt.prt)"},
         ZEMB_S_OK,
         R"(D:\b\bolt.prt)",
         {R"(C:\a\bolt.prt)", R"(C:\a\bolt.prt)", R"(C:\bolt.prt)", R"(C:\bolt.prt)", R"(D:\b\bolt.prt)"}},
        {"mode 0: runtime root, relative, runtime root at each level",
         true,
         kRelativeThenRoot,
         R"(D:\work\car)",
         kPiston,
         R"(E:\copy\car)",
         {},
         ZEMB_E_FAIL,
         R"(E:\piston.prt)",
         {R"(E:\copy\car\piston.prt)", R"(E:\copy\car\engine\piston.prt)", R"(E:\copy\car\piston.prt)",
          R"(E:\copy\piston.prt)", R"(E:\copy\engine\piston.prt)", R"(E:\copy\piston.prt)", R"(E:\piston.prt)",
          R"(E:\engine\piston.prt)", R"(E:\piston.prt)"}},
        {"mode 0: relative strategy re-bases onto a parent level",
         true,
         kRelativeThenRoot,
         R"(D:\work\car)",
         kPiston,
         R"(E:\copy\car)",
         {R"(E:\copy\engine\piston.prt)"},
         ZEMB_S_OK,
         R"(E:\copy\engine\piston.prt)",
         {R"(E:\copy\car\piston.prt)", R"(E:\copy\car\engine\piston.prt)", R"(E:\copy\car\piston.prt)",
          R"(E:\copy\piston.prt)", R"(E:\copy\engine\piston.prt)"}},
        {"mode 2: runtime root, runtime root, relative",
         true,
         kRootThenRelative,
         R"(D:\work\car)",
         kPiston,
         "E:",
         {},
         ZEMB_E_FAIL,
         R"(E:\engine\piston.prt)",
         {R"(E:\piston.prt)", R"(E:\piston.prt)", R"(E:\engine\piston.prt)"}},
        {"mode 5: the first call of each level still finds",
         true,
         5,
         "",
         kBolt,
         R"(C:\lib;D:\parts)",
         {R"(D:\parts\bolt.prt)"},
         ZEMB_S_OK,
         R"(D:\parts\bolt.prt)",
         {R"(C:\lib\bolt.prt)", R"(C:\bolt.prt)", R"(D:\parts\bolt.prt)"}},
        {"real directories: walks up from a backslash-joined level",
         false,
         kRootOnly,
         "",
         kBolt,
         R"({tmp}/a;{tmp}\b\c)",
         {"{tmp}/b/bolt.prt", "{tmp}/bolt.prt"},
         ZEMB_S_OK,
         R"({tmp}\b\bolt.prt)",
         {R"({tmp}/a\bolt.prt)", R"({tmp}/a\bolt.prt)", R"({tmp}\b\c\bolt.prt)", R"({tmp}\b\c\bolt.prt)",
          R"({tmp}\b\bolt.prt)"}},
        {"real directories: POSIX separators are not walked",
         false,
         kRootOnly,
         "",
         kBolt,
         R"({tmp}/b/c)",
         {"{tmp}/b/bolt.prt"},
         ZEMB_E_FAIL,
         R"({tmp}/b/c\bolt.prt)",
         {R"({tmp}/b/c\bolt.prt)", R"({tmp}/b/c\bolt.prt)"}},
    };
    return cases;
}

TEST(ActualStoragePathUsingSearchPathTest, WalksEveryDirectoryAndItsParents)
{
    for (const SearchCase& row : SearchCases()) {
        SCOPED_TRACE(row.name);
        ZEMBLeakCheck leaks;
        ZEMBPathFinderDisk disk(row.inMemory);
        disk.AddFiles(row.files);
        // E:\built\with appears in no expected list, so a probe below it would show that the walk
        // had used the finder's original root.
        ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(S(row.absoluteRoot)), ZEMBFilePath(S(R"(E:\built\with)")),
                                          ZEMBFilePath(S(row.componentPath)), row.mode);
        ZEMBString searchPath = disk.Text(row.searchPath);
        ZEMBFilePath out(S(kUntouched));

        EXPECT_ZEMB_RESULT(row.expected, finder.GetActualStoragePathUsingSearchPath(searchPath, out));
        EXPECT_EQ(disk.Expand(*row.expectedOut != 0 ? row.expectedOut : kUntouched), U8(out.GetPath()));
        EXPECT_EQ(disk.Expand(row.expectedChecks), disk.Checks());
        // The walk empties the runtime root whether it finds the file or not, and even if the path
        // holds nothing but semicolons.
        EXPECT_FALSE(ZEMBPathFinderAccess::RuntimeRoot(finder).IsValid());
        // The search path and the other two paths must come back unchanged, so a caller can use
        // the same string for the next component.
        EXPECT_EQ(disk.Expand(row.searchPath), U8(searchPath));
        EXPECT_EQ(row.absoluteRoot, U8(ZEMBPathFinderAccess::AbsoluteRoot(finder).GetPath()));
        EXPECT_EQ(row.componentPath, U8(ZEMBPathFinderAccess::ComponentPath(finder).GetPath()));
    }
}

// An empty search path is turned away before the finder is touched, unlike one made of empty
// tokens. E:\keep\bolt.prt exists, so the failure also proves that the walk does not fall back on
// the root given at construction.
TEST(ActualStoragePathUsingSearchPathTest, EmptySearchPathKeepsTheRuntimeRoot)
{
    ZEMBPathFinderDisk disk(true);
    disk.AddFile(R"(E:\keep\bolt.prt)");
    ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(), ZEMBFilePath(S(R"(E:\keep)")), ZEMBFilePath(S(kBolt)), kRootOnly);
    ZEMBString searchPath;
    ZEMBFilePath out(S(kUntouched));

    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, finder.GetActualStoragePathUsingSearchPath(searchPath, out));
    EXPECT_EQ(kUntouched, U8(out.GetPath()));
    EXPECT_TRUE(disk.Checks().empty());
    EXPECT_EQ(R"(E:\keep)", U8(ZEMBPathFinderAccess::RuntimeRoot(finder).GetPath()));
}

// An emptied root means the current directory, so the second lookup probes .\bolt.prt and misses
// E:\keep\bolt.prt although the finder was built for it. Whoever uses a finder again after a walk
// has to set the root first.
TEST(ActualStoragePathUsingSearchPathTest, LaterLookupsUseTheCurrentDirectoryOnceTheWalkEmptiedTheRoot)
{
    ZEMBPathFinderDisk disk(true);
    disk.AddFiles({R"(E:\keep\bolt.prt)", R"(D:\parts\bolt.prt)"});
    ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(), ZEMBFilePath(S(R"(E:\keep)")), ZEMBFilePath(S(kBolt)), kRootOnly);
    ZEMBString searchPath = S(R"(D:\parts)");
    ZEMBFilePath out;
    EXPECT_ZEMB_OK(finder.GetActualStoragePathUsingSearchPath(searchPath, out));
    // Drops the probes made by the walk, so that only those of the plain lookup are compared.
    disk.Forget();

    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, finder.GetActualStoragePath(out));
    EXPECT_EQ(std::vector<std::string>{R"(.\bolt.prt)"}, disk.Checks());
}

// The listing way over a search path, mode 1 as format libraries would want
// it: every level adds its listing once, and no file is probed.
TEST(ActualStoragePathUsingSearchPathTest, ListingWayReadsEachLevelOnceAlongAChainOfFinders)
{
    ZEMBLeakCheck leaks;
    ZEMBPathFinderDisk disk(false);
    disk.AddFiles({"{tmp}/c/bolt.prt", "{tmp}/c/nut.prt", "{tmp}/a/b/washer.prt"});
    ZEMBString searchPath = disk.Text(R"({tmp}\a\b;{tmp}\c)");
    // The first token gives {tmp}\a\b, {tmp}\a and {tmp}, where the walk stops because the POSIX
    // path of the tree has no backslash. The second gives {tmp}\c, where bolt.prt is found. Keys
    // end with a backslash, hence these four texts.
    const std::vector<std::string> levels = {R"({tmp}\a\b\)", R"({tmp}\a\)", R"({tmp}\)", R"({tmp}\c\)"};

    ZEMBDirReaderMap map(12);
    struct Step {
        const char* componentPath;
        long expected;
        const char* expectedOut;
        std::vector<std::string> newReads;
    };
    // Only the first step may read. The last one goes through every level, {tmp} twice, and still
    // gets its answer from the four cached listings.
    const Step steps[] = {
        {kBolt, ZEMB_S_OK, R"({tmp}\c\bolt.prt)", levels},
        {R"(X:\old\nut.prt)", ZEMB_S_OK, R"({tmp}\c\nut.prt)", {}},
        {R"(X:\old\washer.prt)", ZEMB_S_OK, R"({tmp}\a\b\washer.prt)", {}},
        {R"(X:\old\missing.prt)", ZEMB_E_FAIL, kUntouched, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.componentPath);
        disk.Forget();
        ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(S(step.componentPath)), map, ZEMBExtensions({"prt"}));
        // This constructor takes no mode. Root-only mode keeps the relative strategy, and with it
        // any existence check, out of the walk.
        ZEMBPathFinderAccess::SetMode(finder, kRootOnly);
        ZEMBFilePath out(S(kUntouched));
        EXPECT_ZEMB_RESULT(step.expected, finder.GetActualStoragePathUsingSearchPath(searchPath, out));
        EXPECT_EQ(disk.Expand(step.expectedOut), U8(out.GetPath()));
        EXPECT_EQ(disk.Expand(step.newReads), disk.Reads());
        EXPECT_TRUE(disk.Checks().empty());
        // The finder dies at the end of the round, but the readers it made live on through this
        // map. Without the assignment the next step would read all levels again, and the readers
        // would have no holder left to release them.
        map = finder.GetUpdatedPathToDirMap();
    }
    EXPECT_EQ(4, map.m_count);
    ZEMBReleaseDirReaders(map);
}

// Through the public constructor the listing way comes with mode 0, whose
// relative strategy still probes the trailing parts of the stored directory.
TEST(ActualStoragePathUsingSearchPathTest, ListingWayInModeZeroStillProbesRelativeCandidates)
{
    ZEMBLeakCheck leaks;
    ZEMBPathFinderDisk disk(false);
    disk.AddFile("{tmp}/c/bolt.prt");
    // Forward slashes are not walked, so there are two levels. In {tmp}/a the listing has no
    // match, the relative strategy probes old\bolt.prt, the stored directory without its drive,
    // and the root is asked again from the cache. In {tmp}/c the first call succeeds. That makes
    // two reads and one check.
    ZEMBString searchPath = disk.Text(R"({tmp}/a;{tmp}/c)");
    ZEMBDirReaderMap map(12);
    ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(S(kBolt)), map, ZEMBExtensions({"prt"}));
    ZEMBFilePath out;

    EXPECT_ZEMB_OK(finder.GetActualStoragePathUsingSearchPath(searchPath, out));
    EXPECT_EQ(disk.Expand(R"({tmp}/c\bolt.prt)"), U8(out.GetPath()));
    EXPECT_EQ(disk.Expand(std::vector<std::string>{R"({tmp}/a\)", R"({tmp}/c\)"}), disk.Reads());
    EXPECT_EQ(std::vector<std::string>{disk.Expand(R"({tmp}/a\old\bolt.prt)")}, disk.Checks());
    ZEMBReleaseReadersOf(finder);
}

// The constructor with roots, mode and map: in every mode, with and without
// an absolute root, directly and along a search path, the listings give the
// answer the existence way gives, without testing any file's existence and
// reading each directory once along the whole chain of finders.
TEST(ActualStoragePathListingConstructorTest, EveryModeAnswersAsTheExistenceWayFromTheListings)
{
    // The sets place piston.prt where different strategies find it: below engine, directly in the
    // root, in both, in the parent, or nowhere. The fifth set serves the finder without an
    // absolute root, whose longest tail is work\car\engine, and also has a file below the parent's
    // engine directory.
    const std::vector<std::vector<std::string>> fileSets = {
        {},
        {"{tmp}/copy/car/engine/piston.prt"},
        {"{tmp}/copy/car/piston.prt"},
        {"{tmp}/copy/car/engine/piston.prt", "{tmp}/copy/car/piston.prt"},
        {"{tmp}/copy/car/work/car/engine/piston.prt", "{tmp}/copy/engine/piston.prt"},
        {"{tmp}/copy/piston.prt"},
    };
    const char* const absoluteRoots[] = {R"(D:\work\car)", ""};
    const int modes[] = {kRelativeThenRoot, kRootOnly, kRootThenRelative};
    for (const std::vector<std::string>& files : fileSets) {
        for (const char* absoluteRoot : absoluteRoots) {
            for (int mode : modes) {
                for (bool walk : {false, true}) {
                    SCOPED_TRACE(std::string("files ") + std::to_string(files.size()) + ", root '" + absoluteRoot +
                                 "', mode " + std::to_string(mode) + (walk ? ", search path" : ", runtime root"));
                    ZEMBLeakCheck leaks;
                    ZEMBPathFinderDisk disk(false);
                    disk.AddFiles(files);
                    disk.AddFile("{tmp}/copy/car/other.prt");
                    // The parents of the second token repeat the levels of the first:
                    // {tmp}\copy\car, {tmp}\copy and {tmp} each come up twice in a full walk. This
                    // gives the check for repeated reads something to catch.
                    ZEMBString searchPath = disk.Text(R"({tmp}\copy\car;{tmp}\copy\car\engine)");
                    const ZEMBFilePath absolute(S(absoluteRoot));
                    const ZEMBFilePath runtime = disk.Path(R"({tmp}\copy\car)");
                    // The first component comes back as the third, so a repeated lookup has to be
                    // answered from the map handed on by two earlier finders.
                    const char* const components[] = {kPiston, R"(D:\work\car\other.prt)", kPiston};

                    std::vector<long> expectedResults;
                    std::vector<std::string> expectedOuts;
                    for (const char* component : components) {
                        ZEMBAssemblyCompPathFinder finder(absolute, runtime, ZEMBFilePath(S(component)), mode);
                        ZEMBFilePath out(S(kUntouched));
                        expectedResults.push_back(walk ? finder.GetActualStoragePathUsingSearchPath(searchPath, out)
                                                       : finder.GetActualStoragePath(out));
                        expectedOuts.push_back(U8(out.GetPath()));
                    }

                    // The existence runs above supplied the expected answers and filled the record
                    // with checks; only what the listing runs do may count from here.
                    disk.Forget();
                    ZEMBDirReaderMap map(12);
                    for (std::size_t i = 0; i < 3; ++i) {
                        ZEMBAssemblyCompPathFinder finder(absolute, runtime, ZEMBFilePath(S(components[i])), mode, map,
                                                          ZEMBExtensions({"prt"}));
                        ZEMBFilePath out(S(kUntouched));
                        const ZEMBResult result = walk ? finder.GetActualStoragePathUsingSearchPath(searchPath, out)
                                                       : finder.GetActualStoragePath(out);
                        EXPECT_EQ(expectedResults[i], static_cast<long>(result)) << components[i];
                        // The path is compared for hits only. After a failure the existence way
                        // leaves its last candidate in out, while a listing without a match leaves
                        // the text that was there.
                        if (expectedResults[i] == ZEMB_S_OK) {
                            EXPECT_EQ(expectedOuts[i], U8(out.GetPath())) << components[i];
                        }
                        map = finder.GetUpdatedPathToDirMap();
                    }
                    EXPECT_TRUE(disk.Checks().empty());
                    std::vector<std::string> reads = disk.Reads();
                    // Sorting puts equal directories side by side, so one adjacent pair is enough
                    // to reveal a second read.
                    std::sort(reads.begin(), reads.end());
                    EXPECT_TRUE(std::adjacent_find(reads.begin(), reads.end()) == reads.end())
                        << "a directory read twice";
                    // Without this, a run that never read a directory would pass the test for
                    // duplicates.
                    EXPECT_FALSE(reads.empty());
                    ZEMBReleaseDirReaders(map);
                }
            }
        }
    }
}

// A runtime root given with its own backslash is one directory with one
// listing for both strategies.
TEST(ActualStoragePathListingConstructorTest, RootWithATrailingBackslashIsReadOnce)
{
    ZEMBLeakCheck leaks;
    ZEMBPathFinderDisk disk(false);
    disk.AddFile("{tmp}/lib/bolt.prt");
    ZEMBDirReaderMap map(12);
    // The stored directory equals the absolute root, so the relative tail is empty and both
    // strategies search {tmp}/lib. If one of them added a second backslash to the root, its key
    // would differ and a second read would follow.
    ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(S(R"(X:\old)")), disk.Path(R"({tmp}/lib\)"),
                                      ZEMBFilePath(S(R"(X:\old\bolt.prt)")), kRootThenRelative, map,
                                      ZEMBExtensions({"prt"}));
    ZEMBFilePath out;
    EXPECT_ZEMB_OK(finder.GetActualStoragePath(out));
    // The first lookup was settled by the root strategy. Mode 0 asks the relative strategy first,
    // so this lookup shows that it finds the same cached listing.
    ZEMBAssemblyCompPathFinderTestAccess::SetMode(finder, kRelativeThenRoot);
    EXPECT_ZEMB_OK(finder.GetActualStoragePath(out));
    EXPECT_EQ(std::vector<std::string>{disk.Expand(R"({tmp}/lib\)")}, disk.Reads());
    EXPECT_TRUE(disk.Checks().empty());
    ZEMBReleaseReadersOf(finder);
}

// The walk's levels as the search path describes them: each token, then
// its text up to each backslash, longest first, until the text has no
// backslash past its first unit or is a POSIX root or a bare share prefix.
std::vector<std::string> SearchPathLevels(const std::string& searchPath)
{
    // For C:\lib\std;D:\parts the result is C:\lib\std, C:\lib, C:, D:\parts, D:. Levels that
    // occur under several tokens are kept each time, as the walk visits them again.
    std::vector<std::string> levels;
    std::size_t start = 0;
    // The start may equal the length, after a closing semicolon or for an empty path. That last
    // token is empty and adds no level, and the next start lies past the end, which stops the
    // loop.
    while (start <= searchPath.size()) {
        std::size_t stop = searchPath.find(';', start);
        if (stop == std::string::npos) {
            stop = searchPath.size();
        }
        std::string level = searchPath.substr(start, stop - start);
        start = stop + 1;
        while (!level.empty()) {
            levels.push_back(level);
            const std::size_t p = level.rfind('\\');
            // A backslash at position 0 is not a place to cut: \lib is one level, since nothing
            // would be left in front of it.
            if (p == std::string::npos || p == 0) {
                break;
            }
            level = level.substr(0, p);
            // \\srv\share\lib shrinks to \\srv\share and \\srv, and then to a single backslash,
            // which is not searched. In the same way /\data would leave / and //\data would leave
            // //.
            if (level == "\\" || level == "/" || level == "//") {
                break;
            }
        }
    }
    return levels;
}

// The search-path walk against its definition: at each level the runtime
// root, then the whole mode dispatch, run one strategy call at a time on a
// twin finder. Every kind of finder, every mode, found or not: the same
// result, the same `out` (also what a failed walk leaves in it), the same
// directory reads and existence checks in the same order.
TEST(ActualStoragePathUsingSearchPathTest, WalkGivesWhatItsStrategiesGiveOneCallAtATime)
{
    struct Row {
        const char* name;
        const char* absoluteRoot;
        const char* component;
        const char* searchPath;
        std::vector<std::string> files;
    };
    // The rows aim at texts that are easy to split or join wrongly: doubled backslashes, drive or
    // empty tokens in mid-path, an absolute root longer than the stored directory, names that
    // differ in case. They state no expected result, because the twin supplies it.
    const std::vector<Row> rows = {
        {"found in a later token", "", kBolt, R"(C:\lib\std;D:\parts)", {R"(D:\parts\bolt.prt)"}},
        {"tail below a level, then below its parent",
         "",
         kPiston,
         R"(E:\copy\car;E:\other)",
         {R"(E:\copy\car\engine\piston.prt)"}},
        {"in a level and in a tail below it",
         "",
         kPiston,
         R"(E:\copy\car)",
         {R"(E:\copy\car\engine\piston.prt)", R"(E:\copy\car\piston.prt)"}},
        {"absolute root re-based onto each level",
         R"(D:\work\car)",
         kPiston,
         R"(E:\copy\car\x;E:\copy\car)",
         {R"(E:\copy\car\engine\piston.prt)"}},
        {"absolute root longer than the stored directory",
         R"(D:\work\car\engine\deeper)",
         kPiston,
         R"(E:\copy)",
         {R"(E:\copy\piston.prt)"}},
        {"nothing anywhere", "", R"(\\srv\share\a\b\bolt.prt)", R"(\\srv2\s\lib;/\data;C:/lib/std;lib)", {}},
        {"levels with their own backslashes", "", kBolt, R"(E:\lib\\;E:\lib\)", {R"(E:\lib\old\bolt.prt)"}},
        {"drive token inside the stored directory", "", R"(X:\a\C:\b\bolt.prt)", R"(E:\s\t)", {R"(E:\s\a\b\bolt.prt)"}},
        {"empty token inside the stored directory",
         "",
         R"(X:\old\\sub\bolt.prt)",
         R"(E:\lib)",
         {R"(E:\lib\old\sub\bolt.prt)"}},
        {"empty tokens around the directory", "", kBolt, R"(;;E:\lib;)", {R"(E:\lib\bolt.prt)"}},
        {"listed under another case", "", R"(x:\OLD\bolt.prt)", R"(e:\lib)", {R"(E:\LIB\old\BOLT.PRT)"}},
        {"several matches ignoring case", "", kBolt, R"(E:\lib)", {R"(E:\lib\BOLT.prt)", R"(E:\lib\bolt.PRT)"}},
        {"a stored path without a directory", "", "bolt.prt", R"(E:\lib\std)", {R"(E:\lib\bolt.prt)"}},
    };
    enum Kind { kExistence, kListing, kListingWithoutSlots, kListingOfTheComponentConstructor };
    const std::vector<std::pair<Kind, const char*>> kinds = {
        {kExistence, "existence way"},
        {kListing, "listing way"},
        {kListingWithoutSlots, "listing way, map without slots"},
        {kListingOfTheComponentConstructor, "listing way of the constructor without roots"},
    };
    // 7 has no strategy in the dispatch, so only the direct root call of each level can find the
    // file.
    const int modes[] = {kRelativeThenRoot, kRootOnly, kRootThenRelative, 7};
    for (const Row& row : rows) {
        for (const auto& kind : kinds) {
            for (int mode : modes) {
                SCOPED_TRACE(std::string(row.name) + ", " + kind.second + ", mode " + std::to_string(mode));
                ZEMBLeakCheck leaks;
                ZEMBPathFinderDisk disk(true);
                disk.AddFiles(row.files);
                // Called once for the twin and once for the finder under test. Each call passes a
                // new map, because a listing cached by the twin would spare the second finder a
                // read and the two records would no longer match.
                auto makeFinder = [&]() {
                    const ZEMBFilePath absolute(S(row.absoluteRoot));
                    const ZEMBFilePath component(S(row.component));
                    // The twin gets a new root before its first lookup, so any probe or read below
                    // R:\start could come only from the walk and would break the comparison.
                    const ZEMBFilePath runtime(S(R"(R:\start)"));
                    switch (kind.first) {
                    case kExistence: return ZEMBAssemblyCompPathFinder(absolute, runtime, component, mode);
                    case kListing:
                        return ZEMBAssemblyCompPathFinder(absolute, runtime, component, mode, ZEMBDirReaderMap(12),
                                                          ZEMBExtensions({"prt"}));
                    case kListingWithoutSlots:
                        return ZEMBAssemblyCompPathFinder(absolute, runtime, component, mode, ZEMBDirReaderMap(0, true),
                                                          ZEMBExtensions({"prt"}));
                    case kListingOfTheComponentConstructor: break;
                    }
                    // This constructor takes neither roots nor a mode. The mode is set afterwards,
                    // and the row's absolute root is not used for this kind, so such a finder
                    // works with trailing parts in every row.
                    ZEMBAssemblyCompPathFinder finder(component, ZEMBDirReaderMap(12), ZEMBExtensions({"prt"}));
                    ZEMBPathFinderAccess::SetMode(finder, mode);
                    return finder;
                };

                ZEMBAssemblyCompPathFinder twin = makeFinder();
                // One path object serves all levels, as in the walk, so what a failed level leaves
                // in it carries over to the next and the final text can be compared after a
                // failure too.
                ZEMBFilePath expectedOut(S(kUntouched));
                long expected = ZEMB_E_FAIL;
                for (const std::string& level : SearchPathLevels(row.searchPath)) {
                    ZEMBPathFinderAccess::SetRuntimeRoot(twin, ZEMBFilePath(S(level.c_str())));
                    // The dispatch runs only if the direct root call fails. Running both
                    // regardless would add probes after a hit and change the order being compared.
                    if (static_cast<long>(ZEMBPathFinderAccess::GetRuntimeRootFilePath(twin, expectedOut)) ==
                            ZEMB_S_OK ||
                        static_cast<long>(twin.GetActualStoragePath(expectedOut)) == ZEMB_S_OK) {
                        expected = ZEMB_S_OK;
                        break;
                    }
                }
                // Copies are needed here: the disk returns references to its own lists, and Forget
                // clears those before the second run.
                const std::vector<std::string> expectedReads = disk.Reads();
                const std::vector<std::string> expectedChecks = disk.Checks();
                // The twin's readers belong to no other finder, so they are released on their own,
                // before the finder under test creates its set.
                ZEMBReleaseReadersOf(twin);
                disk.Forget();

                ZEMBAssemblyCompPathFinder finder = makeFinder();
                ZEMBString searchPath = S(row.searchPath);
                ZEMBFilePath out(S(kUntouched));
                EXPECT_ZEMB_RESULT(expected, finder.GetActualStoragePathUsingSearchPath(searchPath, out));
                EXPECT_EQ(U8(expectedOut.GetPath()), U8(out.GetPath()));
                // The order counts as well as the content, so a walk that gave the right answer
                // but searched its levels in another sequence, or asked a strategy once too often,
                // would still fail.
                EXPECT_EQ(expectedReads, disk.Reads());
                EXPECT_EQ(expectedChecks, disk.Checks());
                EXPECT_FALSE(ZEMBPathFinderAccess::RuntimeRoot(finder).IsValid());
                ZEMBReleaseReadersOf(finder);
            }
        }
    }
}

} // namespace
