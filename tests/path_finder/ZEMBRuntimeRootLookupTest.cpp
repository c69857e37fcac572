/*
 * Pins down how a finder looks for a component's file name directly in its runtime root, ignoring
 * the stored directory. A finder without a reader map joins root and name and probes that one
 * path; a finder with a map and extensions searches a cached directory listing instead and probes
 * nothing. The cache is keyed by the directory text with a closing backslash and is handed from
 * finder to finder through GetUpdatedPathToDirMap. The finders share the readers by pointer and do
 * not free them, so each test releases them through the last finder of a chain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEMBPathFinderTestSupport.h"

namespace
{

const char* const kPiston = R"(D:\work\car\engine\piston.prt)";
const char* const kUntouched = "untouched";

TEST(RuntimeRootDirPathTest, IsTheRootAsGivenOrTheCurrentDirectory)
{
    struct Case {
        const char* name;
        const char* runtimeRoot;
        const char* expected;
    };
    const Case cases[] = {
        {"drive directory", R"(E:\lib)", R"(E:\lib)"},
        {"trailing backslash kept", R"(E:\lib\)", R"(E:\lib\)"},
        {"empty root", "", R"(.\)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(), ZEMBFilePath(S(row.runtimeRoot)), ZEMBFilePath(S(kPiston)),
                                          ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY);
        ZEMBString out(S(kUntouched));
        EXPECT_ZEMB_OK(ZEMBPathFinderAccess::GetRuntimeRootDirPath(finder, out));
        EXPECT_EQ(row.expected, U8(out));
    }
}

// Only the last part of the stored path counts: D:\work\car\engine\piston.prt with root E:\lib is
// tested as E:\lib\piston.prt, and engine is dropped. A separator is added only if the root lacks
// one, so the empty root gives .\piston.prt with a single backslash, unlike the relative
// strategies.
TEST(RuntimeRootFilePathTest, ExistenceWayTestsTheNameDirectlyInTheRoot)
{
    struct Case {
        const char* name;
        bool inMemory;
        const char* runtimeRoot;
        std::vector<std::string> files;
        long expected;
        const char* expectedOut;
    };
    const std::vector<Case> cases = {
        {"file present", false, "{tmp}/lib", {"{tmp}/lib/piston.prt"}, ZEMB_S_OK, R"({tmp}/lib\piston.prt)"},
        {"file missing, out holds the text tested",
         false,
         "{tmp}/lib",
         {"{tmp}/lib/other.prt"},
         ZEMB_E_FAIL,
         R"({tmp}/lib\piston.prt)"},
        {"only deeper down",
         false,
         "{tmp}/lib",
         {"{tmp}/lib/engine/piston.prt"},
         ZEMB_E_FAIL,
         R"({tmp}/lib\piston.prt)"},
        {"root ending with a backslash gets no second one",
         false,
         R"({tmp}/lib\)",
         {"{tmp}/lib/piston.prt"},
         ZEMB_S_OK,
         R"({tmp}/lib\piston.prt)"},
        {"drive-letter root", true, R"(E:\lib)", {R"(E:\lib\piston.prt)"}, ZEMB_S_OK, R"(E:\lib\piston.prt)"},
        {"drive-letter root with backslash", true, R"(E:\lib\)", {}, ZEMB_E_FAIL, R"(E:\lib\piston.prt)"},
        {"empty root is the current directory", true, "", {R"(.\piston.prt)"}, ZEMB_S_OK, R"(.\piston.prt)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ZEMBLeakCheck leaks;
        ZEMBPathFinderDisk disk(row.inMemory);
        disk.AddFiles(row.files);
        ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(), disk.Path(row.runtimeRoot), ZEMBFilePath(S(kPiston)),
                                          ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY);
        ZEMBFilePath out(S(kUntouched));
        EXPECT_ZEMB_RESULT(row.expected, ZEMBPathFinderAccess::GetRuntimeRootFilePath(finder, out));
        EXPECT_EQ(disk.Expand(row.expectedOut), U8(out.GetPath()));
        // Exactly one probe is made, and its text is what out holds, whether or not the file
        // exists.
        EXPECT_EQ(std::vector<std::string>{disk.Expand(row.expectedOut)}, disk.Checks());
        EXPECT_TRUE(disk.Reads().empty());
        EXPECT_EQ(0, ZEMBPathFinderAccess::PathToDirMap(finder).m_count);
    }
}

// The listing way on a real temporary tree: the finder is built the way
// format libraries build it, with a map and an extension list, and the
// runtime root is then set as the search-path walk sets it.
class RuntimeRootListingTest : public ::testing::Test
{
protected:
    // The finder works on a map of its own, so entries it adds do not reach the map passed in. The
    // reader pointers in it are shared, though, which decides who may release them.
    ZEMBAssemblyCompPathFinder MakeFinder(const char* componentPath, const ZEMBDirReaderMap& map,
                                          std::initializer_list<const char*> extensions = {"prt"})
    {
        return ZEMBAssemblyCompPathFinder(ZEMBFilePath(S(componentPath)), map, ZEMBExtensions(extensions));
    }
    // Setting the root before each call lets one finder be asked about several directories while
    // its cache keeps growing.
    ZEMBResult LookUp(ZEMBAssemblyCompPathFinder& finder, const std::string& runtimeRoot, ZEMBFilePath& out)
    {
        ZEMBPathFinderAccess::SetRuntimeRoot(finder, m_disk.Path(runtimeRoot));
        return ZEMBPathFinderAccess::GetRuntimeRootFilePath(finder, out);
    }

    // The first member is destroyed last, after the disk and the map have given up their memory.
    ZEMBLeakCheck m_leaks;
    ZEMBPathFinderDisk m_disk{false};
    ZEMBDirReaderMap m_empty{12};
};

// Needs a temporary tree on a case-sensitive file system: PISTON.PRT and Piston.prt must be two
// files for the count of 2 to hold. Both spellings of the root have to end in the same key,
// {tmp}/lib\, and cause one read each.
TEST_F(RuntimeRootListingTest, LastMatchOfTheListingWinsAndTheKeyEndsWithABackslash)
{
    m_disk.AddFiles({"{tmp}/lib/PISTON.PRT", "{tmp}/lib/Piston.prt", "{tmp}/lib/valve.prt"});
    const char* roots[] = {"{tmp}/lib", R"({tmp}/lib\)"};
    for (const char* root : roots) {
        SCOPED_TRACE(root);
        m_disk.Forget();
        ZEMBAssemblyCompPathFinder finder = MakeFinder(kPiston, m_empty);
        ZEMBFilePath out(S(kUntouched));

        EXPECT_ZEMB_OK(LookUp(finder, root, out));

        const ZEMBDirReaderMap& cache = ZEMBPathFinderAccess::PathToDirMap(finder);
        EXPECT_EQ(1, cache.m_count);
        ZEMBDirReader* reader = ZEMBCachedReader(cache, m_disk.Text(R"({tmp}/lib\)"));
        ASSERT_NE(nullptr, reader);
        int count = 0;
        ZEMBDynamicArray<ZEMBString> matches = reader->findFile(S("piston.prt"), count);
        ASSERT_EQ(2, count);
        // The order in which a directory lists its files is not fixed, so the expected name is
        // taken from the reader's own second match and not written out.
        EXPECT_EQ(m_disk.Expand(R"({tmp}/lib\)") + U8(matches[1]), U8(out.GetPath()));
        EXPECT_EQ(std::vector<std::string>{m_disk.Expand(R"({tmp}/lib\)")}, m_disk.Reads());
        EXPECT_TRUE(m_disk.Checks().empty());
        ZEMBReleaseReadersOf(finder);
    }
}

TEST_F(RuntimeRootListingTest, FindsAnUpperCaseFileThatTheExistenceWayMisses)
{
    m_disk.AddFile("{tmp}/lib/PISTON.PRT");
    ZEMBAssemblyCompPathFinder existence(ZEMBFilePath(), m_disk.Path("{tmp}/lib"), ZEMBFilePath(S(kPiston)),
                                         ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY);
    ZEMBFilePath out;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, ZEMBPathFinderAccess::GetRuntimeRootFilePath(existence, out));

    ZEMBAssemblyCompPathFinder listing = MakeFinder(kPiston, m_empty);
    EXPECT_ZEMB_OK(LookUp(listing, "{tmp}/lib", out));
    // The path carries the spelling found in the listing, not the one in the stored path.
    EXPECT_EQ(m_disk.Expand(R"({tmp}/lib\PISTON.PRT)"), U8(out.GetPath()));
    ZEMBReleaseReadersOf(listing);
}

TEST_F(RuntimeRootListingTest, EachDirectoryIsReadOncePerCacheAcrossFinders)
{
    m_disk.AddFiles({"{tmp}/lib/piston.prt", "{tmp}/lib/valve.prt", "{tmp}/std/bolt.prt"});
    ZEMBAssemblyCompPathFinder first = MakeFinder(kPiston, m_empty);
    ZEMBFilePath out;
    EXPECT_ZEMB_OK(LookUp(first, "{tmp}/lib", out));
    EXPECT_ZEMB_OK(LookUp(first, "{tmp}/lib", out));
    EXPECT_EQ(1u, m_disk.Reads().size()) << "one finder asked twice";

    ZEMBAssemblyCompPathFinder second = MakeFinder(R"(D:\work\car\valve.prt)", first.GetUpdatedPathToDirMap());
    // Counted after the second finder is built, so that its own copy of the map is not taken for a
    // new reader.
    long blocksBefore = ZEMBMemoryManager::LiveBlocks();
    EXPECT_ZEMB_OK(LookUp(second, "{tmp}/lib", out));
    EXPECT_EQ(m_disk.Expand(R"({tmp}/lib\valve.prt)"), U8(out.GetPath()));
    EXPECT_EQ(1u, m_disk.Reads().size()) << "the handed-on listing was read again";
    EXPECT_EQ(blocksBefore, ZEMBMemoryManager::LiveBlocks()) << "a second reader was created";

    // A directory new to the chain is read by the finder that meets it, and
    // only its own cache learns about it.
    ZEMBAssemblyCompPathFinder third = MakeFinder(R"(X:\old\bolt.prt)", second.GetUpdatedPathToDirMap());
    EXPECT_ZEMB_OK(LookUp(third, "{tmp}/std", out));
    // The stored name is bolt.prt, which lib does not hold. The failure comes from the inherited
    // listing of lib, so no third read appears below.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, LookUp(third, "{tmp}/lib", out));
    EXPECT_EQ(m_disk.Expand(std::vector<std::string>{R"({tmp}/lib\)", R"({tmp}/std\)"}), m_disk.Reads());
    EXPECT_EQ(2, ZEMBPathFinderAccess::PathToDirMap(third).m_count);
    EXPECT_EQ(1, ZEMBPathFinderAccess::PathToDirMap(second).m_count);
    EXPECT_TRUE(m_disk.Checks().empty());
    // The last finder holds the readers of both lib and std. Releasing the first or second finder
    // as well would destroy the reader of lib twice.
    ZEMBReleaseReadersOf(third);
}

// Unlike the existence way, a failed listing lookup writes nothing to out. A directory that cannot
// be read gets a cached reader too, so it is not tried on disk again for the next component.
TEST_F(RuntimeRootListingTest, NoMatchLeavesOutAndKeepsTheReaderCached)
{
    m_disk.AddFile("{tmp}/lib/valve.prt");
    ZEMBAssemblyCompPathFinder finder = MakeFinder(kPiston, m_empty);

    struct Case {
        const char* name;
        const char* runtimeRoot;
    };
    const Case cases[] = {
        {"listing without the name", "{tmp}/lib"},
        {"directory that cannot be read", "{tmp}/nowhere"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The second attempt must be answered from the cache: two rows with two attempts each
        // still give only two reads.
        for (int attempt = 0; attempt < 2; ++attempt) {
            ZEMBFilePath out(S(kUntouched));
            EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, LookUp(finder, row.runtimeRoot, out));
            EXPECT_EQ(kUntouched, U8(out.GetPath()));
        }
        EXPECT_NE(nullptr, ZEMBCachedReader(ZEMBPathFinderAccess::PathToDirMap(finder),
                                            m_disk.Text(std::string(row.runtimeRoot) + "\\")));
    }
    EXPECT_EQ(m_disk.Expand(std::vector<std::string>{R"({tmp}/lib\)", R"({tmp}/nowhere\)"}), m_disk.Reads());
    EXPECT_TRUE(m_disk.Checks().empty());
    ZEMBReleaseReadersOf(finder);
}

// The filter applies when the listing is taken: piston.asm lies in lib, but a finder for prt
// cannot see it.
TEST_F(RuntimeRootListingTest, NewReadersKeepOnlyTheFindersExtensions)
{
    m_disk.AddFiles({"{tmp}/lib/piston.asm", "{tmp}/lib/piston.prt"});
    ZEMBAssemblyCompPathFinder prt = MakeFinder(R"(D:\work\car\piston.asm)", m_empty, {"prt"});
    ZEMBFilePath out(S(kUntouched));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, LookUp(prt, "{tmp}/lib", out));

    // A leading dot and upper case in the extension make no difference. Starting again from
    // m_empty gives this finder a reader of its own, so both finders are released below.
    ZEMBAssemblyCompPathFinder dotted = MakeFinder(R"(D:\work\car\piston.asm)", m_empty, {".ASM"});
    EXPECT_ZEMB_OK(LookUp(dotted, "{tmp}/lib", out));
    EXPECT_EQ(m_disk.Expand(R"({tmp}/lib\piston.asm)"), U8(out.GetPath()));
    ZEMBReleaseReadersOf(prt);
    ZEMBReleaseReadersOf(dotted);
}

TEST_F(RuntimeRootListingTest, DrivesAndTheCurrentDirectoryAreKeysLikeAnyOther)
{
    struct Case {
        const char* name;
        const char* runtimeRoot;
        const char* file;
        const char* expectedKey;
    };
    const Case cases[] = {
        {"drive directory", R"(E:\lib)", R"(E:\lib\piston.prt)", R"(E:\lib\)"},
        {"empty root", "", R"(.\piston.prt)", R"(.\)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // This disk takes over from the fixture's m_disk until the end of the round, so its
        // recorder sees the reads.
        ZEMBPathFinderDisk memory(true);
        memory.AddFile(row.file);
        ZEMBAssemblyCompPathFinder finder = MakeFinder(kPiston, m_empty);
        ZEMBPathFinderAccess::SetRuntimeRoot(finder, ZEMBFilePath(S(row.runtimeRoot)));
        ZEMBFilePath out;
        EXPECT_ZEMB_OK(ZEMBPathFinderAccess::GetRuntimeRootFilePath(finder, out));
        EXPECT_EQ(row.file, U8(out.GetPath()));
        EXPECT_EQ(std::vector<std::string>{row.expectedKey}, memory.Reads());
        EXPECT_NE(nullptr, ZEMBCachedReader(ZEMBPathFinderAccess::PathToDirMap(finder), S(row.expectedKey)));
        ZEMBReleaseReadersOf(finder);
    }
}

} // namespace
