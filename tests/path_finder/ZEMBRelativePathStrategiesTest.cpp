/*
 * Runs a finder's relative-path strategies over two tables of cases and compares the result code,
 * the path left in out and the ordered list of existence checks. One table has a known absolute
 * root, so the stored directory is cut by that root's length and put below the runtime root; the
 * other has none, so trailing parts of the stored directory are tried. RunCase drives one row
 * against one strategy given as a function pointer. The last test feeds both tables to the
 * choosing function, which must behave exactly like the strategy called directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEMBPathFinderTestSupport.h"

namespace
{

// out starts as this, so "left unchanged" is visible.
const char* const kUntouched = "untouched";

// One row for RunCase. The absolute root is not a field, because all rows of a table share it and
// RunCase takes it as an argument.
struct RelativeCase {
    const char* name;
    bool inMemory;
    const char* runtimeRoot;
    const char* componentPath;
    std::vector<std::string> files;
    long expected;
    // Empty: out keeps kUntouched.
    const char* expectedOut;
    // Compared as a whole, so a missing, extra or reordered probe fails the row. An empty list
    // means that no candidate may be tested.
    std::vector<std::string> expectedChecks;
};

using Strategy = ZEMBResult (*)(ZEMBAssemblyCompPathFinder&, ZEMBFilePath&);

// The disk must be filled before the strategy runs and must outlive the call, because it keeps its
// recording file system in use for its own lifetime. The finder is in root-only mode although
// relative strategies are tested: they are called directly, so the mode does not hold them back.
void RunCase(const RelativeCase& row, const char* absoluteRoot, Strategy strategy)
{
    SCOPED_TRACE(row.name);
    ZEMBLeakCheck leaks;
    ZEMBPathFinderDisk disk(row.inMemory);
    disk.AddFiles(row.files);
    ZEMBAssemblyCompPathFinder finder(disk.Path(absoluteRoot), disk.Path(row.runtimeRoot), disk.Path(row.componentPath),
                                      ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY);
    ZEMBFilePath out(S(kUntouched));

    EXPECT_ZEMB_RESULT(row.expected, strategy(finder, out));
    // A failed lookup does not reset out: it holds the last candidate tested. The start text
    // remains only if there was no candidate at all, as for C:\piston.prt.
    EXPECT_EQ(disk.Expand(*row.expectedOut != 0 ? row.expectedOut : kUntouched), U8(out.GetPath()));
    EXPECT_EQ(disk.Expand(row.expectedChecks), disk.Checks());
    // A finder built without a reader map probes single files and lists no directory.
    EXPECT_TRUE(disk.Reads().empty());
    // The strategies read the finder and leave it as it was.
    EXPECT_EQ(disk.Expand(row.runtimeRoot), U8(ZEMBPathFinderAccess::RuntimeRoot(finder).GetPath()));
}

// Runtime root: a real directory standing for E:\copy\car, or the drive
// itself in memory. The absolute root is D:\work\car.
const std::vector<RelativeCase>& RebasedCases()
{
    static const std::vector<RelativeCase> cases = {
        {"below the root, file missing",
         false,
         "{tmp}/copy/car",
         R"(D:\work\car\engine\piston.prt)",
         {},
         ZEMB_E_FAIL,
         R"({tmp}/copy/car\engine\piston.prt)",
         {R"({tmp}/copy/car\engine\piston.prt)"}},
        {"below the root, file present",
         false,
         "{tmp}/copy/car",
         R"(D:\work\car\engine\piston.prt)",
         {"{tmp}/copy/car/engine/piston.prt"},
         ZEMB_S_OK,
         R"({tmp}/copy/car\engine\piston.prt)",
         {R"({tmp}/copy/car\engine\piston.prt)"}},
        {"two levels below",
         false,
         "{tmp}/copy/car",
         R"(D:\work\car\engine\valves\spring.prt)",
         {"{tmp}/copy/car/engine/valves/spring.prt"},
         ZEMB_S_OK,
         R"({tmp}/copy/car\engine\valves\spring.prt)",
         {R"({tmp}/copy/car\engine\valves\spring.prt)"}},
        {"stored directory is the root, empty tail",
         false,
         "{tmp}/copy/car",
         R"(D:\work\car\wheel.prt)",
         {"{tmp}/copy/car/wheel.prt"},
         ZEMB_S_OK,
         R"({tmp}/copy/car\wheel.prt)",
         {R"({tmp}/copy/car\wheel.prt)"}},
        {"outside the root, cut by length to ld",
         false,
         "{tmp}/copy/car",
         R"(D:\archive\old\bolt.prt)",
         {"{tmp}/copy/car/ld/bolt.prt"},
         ZEMB_S_OK,
         R"({tmp}/copy/car\ld\bolt.prt)",
         {R"({tmp}/copy/car\ld\bolt.prt)"}},
        {"root ending with a backslash is used unchanged",
         false,
         R"({tmp}/copy/car\)",
         R"(D:\work\car\engine\piston.prt)",
         {"{tmp}/copy/car/engine/piston.prt"},
         ZEMB_S_OK,
         R"({tmp}/copy/car\\engine\piston.prt)",
         {R"({tmp}/copy/car\\engine\piston.prt)"}},
        {"drive-letter runtime root",
         true,
         R"(E:\copy\car)",
         R"(D:\work\car\engine\piston.prt)",
         {R"(E:\copy\car\engine\piston.prt)"},
         ZEMB_S_OK,
         R"(E:\copy\car\engine\piston.prt)",
         {R"(E:\copy\car\engine\piston.prt)"}},
        {"empty runtime root",
         true,
         "",
         R"(D:\work\car\engine\piston.prt)",
         {R"(.\engine\piston.prt)"},
         ZEMB_S_OK,
         R"(.\\engine\piston.prt)",
         {R"(.\\engine\piston.prt)"}},
    };
    return cases;
}

// No absolute root: the trailing parts of the stored directory, shortest
// first.
const std::vector<RelativeCase>& TrailingPartCases()
{
    // C:\data\car\engine without its drive gives the tails engine, car\engine and data\car\engine,
    // each placed between the runtime root and the file name. A hit ends the list, so a file under
    // car\engine hides one under data\car\engine. If every probe fails, out keeps the longest
    // tail.
    static const std::vector<RelativeCase> cases = {
        {"drive token skipped, nothing found",
         false,
         "{tmp}/copy/car",
         R"(C:\data\car\engine\piston.prt)",
         {},
         ZEMB_E_FAIL,
         R"({tmp}/copy/car\data\car\engine\piston.prt)",
         {R"({tmp}/copy/car\engine\piston.prt)", R"({tmp}/copy/car\car\engine\piston.prt)",
          R"({tmp}/copy/car\data\car\engine\piston.prt)"}},
        {"longest tail found",
         false,
         "{tmp}/copy/car",
         R"(C:\data\car\engine\piston.prt)",
         {"{tmp}/copy/car/data/car/engine/piston.prt"},
         ZEMB_S_OK,
         R"({tmp}/copy/car\data\car\engine\piston.prt)",
         {R"({tmp}/copy/car\engine\piston.prt)", R"({tmp}/copy/car\car\engine\piston.prt)",
          R"({tmp}/copy/car\data\car\engine\piston.prt)"}},
        {"stops at the first that exists",
         false,
         "{tmp}/copy/car",
         R"(C:\data\car\engine\piston.prt)",
         {"{tmp}/copy/car/car/engine/piston.prt", "{tmp}/copy/car/data/car/engine/piston.prt"},
         ZEMB_S_OK,
         R"({tmp}/copy/car\car\engine\piston.prt)",
         {R"({tmp}/copy/car\engine\piston.prt)", R"({tmp}/copy/car\car\engine\piston.prt)"}},
        {"network share never uses the server",
         false,
         "{tmp}/copy/car",
         R"(\\srv\share\car\bolt.prt)",
         {},
         ZEMB_E_FAIL,
         R"({tmp}/copy/car\share\car\bolt.prt)",
         {R"({tmp}/copy/car\car\bolt.prt)", R"({tmp}/copy/car\share\car\bolt.prt)"}},
        {"one leading backslash keeps every token",
         false,
         "{tmp}/copy/car",
         R"(\car\sub\nut.prt)",
         {},
         ZEMB_E_FAIL,
         R"({tmp}/copy/car\car\sub\nut.prt)",
         {R"({tmp}/copy/car\sub\nut.prt)", R"({tmp}/copy/car\car\sub\nut.prt)"}},
        {"relative stored path",
         false,
         "{tmp}/copy/car",
         R"(sub\nut.prt)",
         {"{tmp}/copy/car/sub/nut.prt"},
         ZEMB_S_OK,
         R"({tmp}/copy/car\sub\nut.prt)",
         {R"({tmp}/copy/car\sub\nut.prt)"}},
        {"empty runtime root",
         true,
         "",
         R"(C:\data\car\engine\piston.prt)",
         {},
         ZEMB_E_FAIL,
         R"(.\\data\car\engine\piston.prt)",
         {R"(.\\engine\piston.prt)", R"(.\\car\engine\piston.prt)", R"(.\\data\car\engine\piston.prt)"}},
        {"only a drive token", false, "{tmp}/copy/car", R"(C:\piston.prt)", {}, ZEMB_E_FAIL, "", {}},
        {"no directory at all", false, "{tmp}/copy/car", "piston.prt", {}, ZEMB_E_FAIL, "", {}},
    };
    return cases;
}

TEST(RelativePathTest, RebasesTheStoredDirectoryOntoTheRuntimeRoot)
{
    for (const RelativeCase& row : RebasedCases()) {
        RunCase(row, R"(D:\work\car)", &ZEMBPathFinderAccess::GetRelativePath);
    }
}

TEST(RelativePathAbsoluteRootPathMissingTest, TriesTrailingPartsShortestFirst)
{
    for (const RelativeCase& row : TrailingPartCases()) {
        RunCase(row, "", &ZEMBPathFinderAccess::GetRelativePathAbsoluteRootPathMissing);
    }
}

// A probe by the wrong strategy would appear as a different or additional check, so running both
// tables again proves the choice and not just the answer.
TEST(RelativeFilePathTest, ChoosesTheStrategyByWhetherTheAbsoluteRootIsKnown)
{
    for (const RelativeCase& row : RebasedCases()) {
        RunCase(row, R"(D:\work\car)", &ZEMBPathFinderAccess::GetRelativeFilePath);
    }
    for (const RelativeCase& row : TrailingPartCases()) {
        RunCase(row, "", &ZEMBPathFinderAccess::GetRelativeFilePath);
    }
}

} // namespace
