/*
 * Checks what a finder holds after construction, copying and assignment, and how its cache of
 * directory listings passes from one finder to the next. The private members are compared as a
 * snapshot, while the cache tests run lookups and look at which directories the disk was asked to
 * list: a lookup without a new read was answered from the cache. Maps hold plain pointers to
 * readers, and a finder does not destroy them when it goes. Copies of a map therefore share
 * readers, and a test that leaves readers cached must release each of them exactly once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEMBPathFinderTestSupport.h"

namespace
{

const char* const kPiston = R"(D:\work\car\engine\piston.prt)";
const char* const kUntouched = "untouched";
using Finder = ZEMBAssemblyCompPathFinder;

// Plain copies of a finder's private members, so a snapshot stays as it was when the finder
// changes later. The last two fields are the listing map's capacity and its number of entries.
struct State {
    std::string absoluteRoot;
    std::string runtimeRoot;
    std::string componentPath;
    int mode;
    bool useDirReader;
    std::vector<std::string> extensions;
    int slots;
    int count;
};

State StateOf(const Finder& finder)
{
    const ZEMBDynamicArray<ZEMBString>& extensions = ZEMBPathFinderAccess::ValidExtensions(finder);
    std::vector<std::string> list;
    for (int i = 0; i < extensions.Count(); ++i) {
        list.push_back(U8(extensions[i]));
    }
    const ZEMBDirReaderMap& cache = ZEMBPathFinderAccess::PathToDirMap(finder);
    // The values are matched to the fields by position, so this order must follow the declaration
    // of State, as must the rows of the constructor table.
    return {U8(ZEMBPathFinderAccess::AbsoluteRoot(finder).GetPath()),
            U8(ZEMBPathFinderAccess::RuntimeRoot(finder).GetPath()),
            U8(ZEMBPathFinderAccess::ComponentPath(finder).GetPath()),
            ZEMBPathFinderAccess::Mode(finder),
            ZEMBPathFinderAccess::UsesDirReader(finder),
            list,
            cache.Capacity(),
            cache.m_count};
}

// Compares field by field, so a failure names the member that differs.
void ExpectState(const State& expected, const Finder& finder)
{
    State actual = StateOf(finder);
    EXPECT_EQ(expected.absoluteRoot, actual.absoluteRoot);
    EXPECT_EQ(expected.runtimeRoot, actual.runtimeRoot);
    EXPECT_EQ(expected.componentPath, actual.componentPath);
    EXPECT_EQ(expected.mode, actual.mode);
    EXPECT_EQ(expected.useDirReader, actual.useDirReader);
    EXPECT_EQ(expected.extensions, actual.extensions);
    EXPECT_EQ(expected.slots, actual.slots);
    EXPECT_EQ(expected.count, actual.count);
}

// Listings are used only when at least one extension is given: a map with an empty list leaves the
// flag false, while a map without slots still sets it. The finders built without a map expect 17
// slots too, the same as those given a map made with 12.
TEST(PathFinderConstructionTest, EachConstructorSetsItsMembers)
{
    ZEMBLeakCheck leaks;
    ZEMBDirReaderMap empty(12);
    struct Case {
        const char* name;
        Finder finder;
        State expected;
    };
    const Case cases[] = {
        {"roots, component and mode",
         Finder(ZEMBFilePath(S(R"(D:\work\car)")), ZEMBFilePath(S(R"(E:\copy\car)")), ZEMBFilePath(S(kPiston)), 2),
         {R"(D:\work\car)", R"(E:\copy\car)", kPiston, 2, false, {}, 17, 0}},
        {"mode 3 stored unchecked",
         Finder(ZEMBFilePath(), ZEMBFilePath(), ZEMBFilePath(S(kPiston)), 3),
         {"", "", kPiston, 3, false, {}, 17, 0}},
        {"mode -1 stored unchecked",
         Finder(ZEMBFilePath(), ZEMBFilePath(), ZEMBFilePath(S(kPiston)), -1),
         {"", "", kPiston, -1, false, {}, 17, 0}},
        {"component only", Finder(ZEMBFilePath(S(kPiston))), {"", "", kPiston, 0, false, {}, 17, 0}},
        {"map and one extension",
         Finder(ZEMBFilePath(S(kPiston)), empty, ZEMBExtensions({"prt"})),
         {"", "", kPiston, 0, true, {"prt"}, 17, 0}},
        {"map and two extensions",
         Finder(ZEMBFilePath(S(kPiston)), empty, ZEMBExtensions({"prt", ".asm"})),
         {"", "", kPiston, 0, true, {"prt", ".asm"}, 17, 0}},
        {"map and no extension",
         Finder(ZEMBFilePath(S(kPiston)), empty, ZEMBExtensions({})),
         {"", "", kPiston, 0, false, {}, 17, 0}},
        {"roots, mode, map and one extension",
         Finder(ZEMBFilePath(S(R"(D:\work\car)")), ZEMBFilePath(S(R"(E:\copy\car)")), ZEMBFilePath(S(kPiston)), 1,
                empty, ZEMBExtensions({"prt"})),
         {R"(D:\work\car)", R"(E:\copy\car)", kPiston, 1, true, {"prt"}, 17, 0}},
        {"roots, mode, map and no extension",
         Finder(ZEMBFilePath(), ZEMBFilePath(), ZEMBFilePath(S(kPiston)), 2, empty, ZEMBExtensions({})),
         {"", "", kPiston, 2, false, {}, 17, 0}},
        {"map without slots",
         Finder(ZEMBFilePath(S(kPiston)), ZEMBDirReaderMap(0, true), ZEMBExtensions({"prt"})),
         {"", "", kPiston, 0, true, {"prt"}, 0, 0}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ExpectState(row.expected, row.finder);
        // Holds for the map without slots as well, so the load factor does not depend on the
        // capacity.
        EXPECT_EQ(0.75f, ZEMBPathFinderAccess::PathToDirMap(row.finder).m_loadFactor);
    }
}

// With both roots empty the candidates start at the current directory. The stored directories are
// added from the right, engine, then car\engine, then work\car\engine, and the bare file name
// comes last.
TEST(PathFinderConstructionTest, FinderOfAComponentPathAloneLooksBelowTheCurrentDirectory)
{
    ZEMBPathFinderDisk disk(true);
    Finder finder{ZEMBFilePath(S(kPiston))};
    ZEMBFilePath out(S(kUntouched));

    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, finder.GetActualStoragePath(out));
    const std::vector<std::string> expected = {R"(.\\engine\piston.prt)", R"(.\\car\engine\piston.prt)",
                                               R"(.\\work\car\engine\piston.prt)", R"(.\piston.prt)"};
    EXPECT_EQ(expected, disk.Checks());
    // A failed lookup still writes its output: the last candidate tried has replaced the initial
    // text.
    EXPECT_EQ(R"(.\piston.prt)", U8(out.GetPath()));
}

// Compares with the count taken beforehand, because other live objects may own blocks too.
// Equality after the delete shows that the finder's members gave their blocks back as well.
TEST(PathFinderConstructionTest, HeapFindersUseTheMemoryManager)
{
    long before = ZEMBMemoryManager::LiveBlocks();
    Finder* finder = new Finder(ZEMBFilePath(S(kPiston)));
    ASSERT_NE(nullptr, finder);
    EXPECT_LT(before, ZEMBMemoryManager::LiveBlocks());
    delete finder;
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());
}

// Listings of two real directories, lib and std, each holding piston.prt.
class PathFinderCacheTest : public ::testing::Test
{
protected:
    PathFinderCacheTest() { m_disk.AddFiles({"{tmp}/lib/piston.prt", "{tmp}/std/piston.prt"}); }

    // The default extension matches piston.prt. An empty list would switch the finder away from
    // listings, and the cache would not be used.
    Finder MakeFinder(const ZEMBDirReaderMap& map, std::initializer_list<const char*> extensions = {"prt"})
    {
        return Finder(ZEMBFilePath(S(kPiston)), map, ZEMBExtensions(extensions));
    }
    // Moves the finder to another runtime root and runs that one strategy, so a single finder can
    // visit several directories while its cache stays. The path found is dropped; callers look at
    // the result and the reads.
    ZEMBResult LookUp(Finder& finder, const char* runtimeRoot)
    {
        ZEMBPathFinderAccess::SetRuntimeRoot(finder, m_disk.Path(runtimeRoot));
        ZEMBFilePath out;
        return ZEMBPathFinderAccess::GetRuntimeRootFilePath(finder, out);
    }
    // Cache keys end in a backslash, so a directory given without one would not be found.
    ZEMBString Key(const char* directory) { return m_disk.Text(std::string(directory) + "\\"); }

    // Declared first and so destroyed last, after the disk and the empty map have let go of their
    // memory.
    ZEMBLeakCheck m_leaks;
    ZEMBPathFinderDisk m_disk{false};
    ZEMBDirReaderMap m_empty{12};
};

TEST_F(PathFinderCacheTest, HandedOverMapComesBackWithTheSameReaders)
{
    ZEMBDirReaderMap map(12);
    std::vector<ZEMBDirReader*> readers;
    for (int i = 0; i < 5; ++i) {
        readers.push_back(new ZEMBDirReader());
        map.Add(S(("dir" + std::to_string(i) + "\\").c_str()), readers.back());
    }
    Finder finder = MakeFinder(map);
    ZEMBDirReaderMap back = finder.GetUpdatedPathToDirMap();

    EXPECT_EQ(5, back.m_count);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(readers[static_cast<std::size_t>(i)],
                  ZEMBCachedReader(back, S(("DIR" + std::to_string(i) + "\\").c_str())));
    }
    // The original map and the finder hold the same five pointers, so releasing them through one
    // map is enough and a second release would destroy them twice.
    ZEMBReleaseDirReaders(back);
}

TEST_F(PathFinderCacheTest, ReadersOutliveTheFinderThatCreatedThem)
{
    ZEMBDirReaderMap map(12);
    {
        Finder first = MakeFinder(m_empty);
        EXPECT_ZEMB_OK(LookUp(first, "{tmp}/lib"));
        // The map has to be taken before the finder's scope ends, since it is the only way left to
        // reach the reader.
        map = first.GetUpdatedPathToDirMap();
    }
    Finder second = MakeFinder(map);
    EXPECT_ZEMB_OK(LookUp(second, "{tmp}/lib"));
    EXPECT_EQ(1u, m_disk.Reads().size());
    ZEMBReleaseReadersOf(second);
}

// The lib reader is cached before the copy and shared by both finders. The std reader is created
// afterwards, so each finder makes its own, which gives the reads lib, std, std.
TEST_F(PathFinderCacheTest, CopySharesOnlyTheReadersCachedWhenItWasMade)
{
    Finder original = MakeFinder(m_empty);
    EXPECT_ZEMB_OK(LookUp(original, "{tmp}/lib"));
    Finder copy(original);
    ExpectState(StateOf(original), copy);
    EXPECT_EQ(ZEMBCachedReader(ZEMBPathFinderAccess::PathToDirMap(original), Key("{tmp}/lib")),
              ZEMBCachedReader(ZEMBPathFinderAccess::PathToDirMap(copy), Key("{tmp}/lib")));

    EXPECT_ZEMB_OK(LookUp(original, "{tmp}/std"));
    EXPECT_EQ(nullptr, ZEMBCachedReader(ZEMBPathFinderAccess::PathToDirMap(copy), Key("{tmp}/std")));
    EXPECT_ZEMB_OK(LookUp(copy, "{tmp}/lib"));
    EXPECT_ZEMB_OK(LookUp(copy, "{tmp}/std"));
    EXPECT_EQ(m_disk.Expand(std::vector<std::string>{R"({tmp}/lib\)", R"({tmp}/std\)", R"({tmp}/std\)"}),
              m_disk.Reads());

    ZEMBDirReaderMap originalMap = original.GetUpdatedPathToDirMap();
    ZEMBDirReaderMap copyMap = copy.GetUpdatedPathToDirMap();
    // Must come before the releases: three readers sit in four entries, and the shared lib reader
    // may be destroyed through only one of the maps.
    ZEMBForgetSharedReaders(copyMap, originalMap);
    ZEMBReleaseDirReaders(originalMap);
    ZEMBReleaseDirReaders(copyMap);
}

TEST_F(PathFinderCacheTest, AssignmentTakesEverythingAndSelfAssignmentChangesNothing)
{
    Finder source = MakeFinder(m_empty, {"prt", "asm"});
    EXPECT_ZEMB_OK(LookUp(source, "{tmp}/lib"));
    // Differs from the source in roots, component, mode, extensions and cache, so a member left
    // out of the assignment would show.
    Finder target(ZEMBFilePath(S(R"(D:\work)")), ZEMBFilePath(S(R"(E:\copy)")), ZEMBFilePath(S("other.prt")), 2);

    target = source;
    ExpectState(StateOf(source), target);
    EXPECT_EQ(ZEMBCachedReader(ZEMBPathFinderAccess::PathToDirMap(source), Key("{tmp}/lib")),
              ZEMBCachedReader(ZEMBPathFinderAccess::PathToDirMap(target), Key("{tmp}/lib")));

    State before = StateOf(source);
    Finder& same = source;
    source = same;
    ExpectState(before, source);
    EXPECT_ZEMB_OK(LookUp(source, "{tmp}/lib"));
    EXPECT_EQ(1u, m_disk.Reads().size()) << "the cached listing was lost";
    // The target holds the same reader, so only the source releases it.
    ZEMBReleaseReadersOf(source);
}

// The lib listing was read for prt files and does not contain bolt.asm, so the second finder fails
// there although the file exists. It has no listing for std, reads one with its own extension and
// succeeds.
TEST_F(PathFinderCacheTest, ReadersMadeWithAnotherExtensionListAreUsedAsTheyAre)
{
    m_disk.AddFiles({"{tmp}/lib/bolt.asm", "{tmp}/std/bolt.asm"});
    Finder prt = MakeFinder(m_empty, {"prt"});
    EXPECT_ZEMB_OK(LookUp(prt, "{tmp}/lib"));

    Finder asmFinder(ZEMBFilePath(S(R"(X:\old\bolt.asm)")), prt.GetUpdatedPathToDirMap(), ZEMBExtensions({"asm"}));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, LookUp(asmFinder, "{tmp}/lib"));
    EXPECT_ZEMB_OK(LookUp(asmFinder, "{tmp}/std"));
    ZEMBReleaseReadersOf(asmFinder);
}

// With a capacity of 0 nothing can be stored, so two lookups cost two reads and no reader is left
// in the map to release.
TEST_F(PathFinderCacheTest, MapWithoutSlotsFindsNothingCachedAndReadsEveryTime)
{
    Finder finder = MakeFinder(ZEMBDirReaderMap(0, true));
    EXPECT_ZEMB_OK(LookUp(finder, "{tmp}/lib"));
    EXPECT_ZEMB_OK(LookUp(finder, "{tmp}/lib"));
    EXPECT_EQ(2u, m_disk.Reads().size());
    EXPECT_EQ(0, ZEMBPathFinderAccess::PathToDirMap(finder).Capacity());
    EXPECT_EQ(0, ZEMBPathFinderAccess::PathToDirMap(finder).m_count);
}

// The map takes plain function pointers, which cannot carry a counter, so the counts are global
// and the test resets them first.
int g_hashCalls = 0;
int g_equalsCalls = 0;

std::uint32_t CountingHash(const ZEMBString* key)
{
    ++g_hashCalls;
    return key->hashCode();
}

bool CountingEquals(const ZEMBString* probe, const ZEMBString* stored)
{
    ++g_equalsCalls;
    return probe->equals(*stored);
}

TEST_F(PathFinderCacheTest, MapWithItsOwnFunctionsKeepsUsingThem)
{
    g_hashCalls = 0;
    g_equalsCalls = 0;
    ZEMBDirReaderMap map(12);
    // Replaced while the map is still empty: a key stored under one hash function might not be
    // found under another.
    map.m_hashFunction = &CountingHash;
    map.m_equalsFunction = &CountingEquals;
    Finder finder = MakeFinder(map);

    EXPECT_ZEMB_OK(LookUp(finder, "{tmp}/lib"));
    EXPECT_ZEMB_OK(LookUp(finder, "{tmp}/lib"));
    EXPECT_LT(0, g_hashCalls);
    EXPECT_LT(0, g_equalsCalls);
    EXPECT_EQ(1u, m_disk.Reads().size());

    ZEMBDirReaderMap back = finder.GetUpdatedPathToDirMap();
    // The functions survive both the way into the finder and the way back.
    EXPECT_EQ(&CountingHash, back.m_hashFunction);
    EXPECT_EQ(&CountingEquals, back.m_equalsFunction);
    ZEMBReleaseDirReaders(back);
}

TEST(ReleaseDirReadersTest, DestroysEachReaderOnceAndLeavesTheMapUsable)
{
    ZEMBLeakCheck leaks;
    ZEMBPathFinderDisk disk(false);
    disk.AddFile("{tmp}/lib/piston.prt");
    ZEMBDirReaderMap map(12);
    // Taken after the map exists and before the first reader, so a later match means that both
    // readers are gone.
    long withoutReaders = ZEMBMemoryManager::LiveBlocks();
    ZEMBDirReader* shared = new ZEMBDirReader();
    map.Add(S("one\\"), shared);
    // The same reader under a second key: three entries, but only two readers to destroy.
    map.Add(S("two\\"), shared);
    map.Add(S("three\\"), new ZEMBDirReader());

    ZEMBReleaseDirReaders(map);
    EXPECT_EQ(withoutReaders, ZEMBMemoryManager::LiveBlocks());
    EXPECT_EQ(3, map.m_count);
    for (const char* key : {"one\\", "two\\", "three\\"}) {
        int slot = map.Find(S(key));
        // Checked before it is used as an index, since a negative slot would read outside the
        // values.
        ASSERT_LE(0, slot) << key;
        EXPECT_EQ(nullptr, map.m_values[slot]) << key;
    }

    // A key whose reader was released is read again, and its slot refilled.
    map.Add(disk.Text(R"({tmp}/lib\)"), nullptr);
    Finder finder(ZEMBFilePath(S(kPiston)), map, ZEMBExtensions({"prt"}));
    ZEMBPathFinderAccess::SetRuntimeRoot(finder, disk.Path("{tmp}/lib"));
    ZEMBFilePath out;
    EXPECT_ZEMB_OK(ZEMBPathFinderAccess::GetRuntimeRootFilePath(finder, out));
    EXPECT_ZEMB_OK(ZEMBPathFinderAccess::GetRuntimeRootFilePath(finder, out));
    EXPECT_EQ(1u, disk.Reads().size());
    // Three released keys and the lib key make four: the lookup filled the existing entry and
    // added no fifth.
    EXPECT_EQ(4, ZEMBPathFinderAccess::PathToDirMap(finder).m_count);
    ZEMBReleaseReadersOf(finder);
}

} // namespace
