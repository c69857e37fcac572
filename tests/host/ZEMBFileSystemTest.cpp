// The file-system door: the in-memory tree and the wrappers tests install,
// and the directory reader the path finder caches, on a real directory.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ZEMBDirReader.h"
#include "ZEMBFilePath.h"
#include "ZEMBFileSystem.h"
#include "ZEMBTestSupport.h"

namespace
{

// Checks the replaceable file system behind path queries and directory listings. Tests on the
// in-memory tree ask it directly, then put a counting wrapper in front of it and make that the
// current one, so that ZEMBFilePath and ZEMBDirReader reach it without being told. The reader
// tests use files in a temporary directory instead and cover filtering, sorting, searching and
// failed reads. The current file system is one global setting, so a test that changes it has to
// put the former one back before it ends.
std::vector<std::string> Utf8Names(const std::vector<ZEMBString>& names)
{
    std::vector<std::string> out;
    for (const ZEMBString& name : names) {
        out.push_back(U8(name));
    }
    return out;
}

// Works on its own copy and orders by byte value, so upper case comes before lower case:
// "Nut.Prt", "PISTON.PRT", "bolt.prt". Expected lists compared with its result must be written in
// that order.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

class ZEMBMemoryFileSystemTest : public ::testing::Test
{
protected:
    // Just files are added; directories such as "C:\Parts" exist because a file lies under them.
    // Case and slashes differ between the calls on purpose, so "C:\Parts" ends up with two files
    // from three additions.
    void SetUp() override
    {
        m_files.AddFile(S("C:\\Parts\\Bolt.PRT"));
        m_files.AddFile(S("c:/parts/nut.prt"));
        m_files.AddFile(S("C:\\Parts\\Sub\\Washer.prt"));
        m_files.AddFile(S("D:\\x.prt"));
        m_files.AddFile(S("\\\\srv\\share\\y.prt"));
        // The same file again, in other case: still one file.
        m_files.AddFile(S("C:\\PARTS\\BOLT.prt"));
    }
    ZEMBMemoryFileSystem m_files;
};

TEST_F(ZEMBMemoryFileSystemTest, FileExists)
{
    struct Row {
        const char* path;
        bool exists;
    };
    // Case, slash kind and doubled separators make no difference to a match, but the path must be
    // complete: a directory, a name without its extension or a bare "Bolt.PRT" is not found.
    const Row rows[] = {
        {"C:\\Parts\\Bolt.PRT", true},
        {"c:\\parts\\bolt.prt", true},
        {"C:/PARTS//BOLT.PRT", true},
        {"C:\\Parts\\Sub\\washer.PRT", true},
        {"d:\\X.PRT", true},
        {"\\\\SRV\\Share\\Y.prt", true},
        {"C:\\Parts", false},
        {"C:\\Parts\\Bolt", false},
        {"E:\\Parts\\Bolt.PRT", false},
        {"Bolt.PRT", false},
        {"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.exists, m_files.FileExists(S(row.path))) << row.path;
    }
}

TEST_F(ZEMBMemoryFileSystemTest, ListFiles)
{
    struct Row {
        const char* directory;
        bool readable;
        std::vector<std::string> names;
    };
    // Names come back as first added, so "Bolt.PRT" stays although it was added again as
    // "BOLT.prt". Subdirectories are not listed: "C:" is readable because "Parts" lies under it,
    // yet it gives no names.
    const Row rows[] = {
        {"C:\\Parts", true, {"Bolt.PRT", "nut.prt"}},
        {"c:/PARTS/", true, {"Bolt.PRT", "nut.prt"}},
        {"C:\\Parts\\Sub", true, {"Washer.prt"}},
        {"C:", true, {}},
        {"D:\\", true, {"x.prt"}},
        {"\\\\srv\\share", true, {"y.prt"}},
        {"C:\\None", false, {}},
    };
    for (const Row& row : rows) {
        // The stale entry shows that ListFiles replaces the content of the output, also when it
        // returns false, as for "C:\None".
        std::vector<ZEMBString> names{S("stale")};
        EXPECT_EQ(row.readable, m_files.ListFiles(S(row.directory), names)) << row.directory;
        EXPECT_EQ(Sorted(row.names), Sorted(Utf8Names(names))) << row.directory;
    }
}

// Counts existence checks and hides one file: the kind of single-operation
// override a path finder test needs.
class CountingFileSystem : public ZEMBFileSystemWrapper
{
public:
    using ZEMBFileSystemWrapper::ZEMBFileSystemWrapper;
    bool FileExists(const ZEMBString& path) override
    {
        // Recorded before the hidden file is checked, so a question answered with false here is in
        // the list too.
        m_asked.push_back(U8(path));
        if (path.equals(m_hidden)) {
            return false;
        }
        // The qualified call passes the question on to the wrapped file system; a plain
        // FileExists(path) would call this override again without end.
        return ZEMBFileSystemWrapper::FileExists(path);
    }
    std::vector<std::string> m_asked;
    ZEMBString m_hidden;
};

TEST_F(ZEMBMemoryFileSystemTest, ScopedWrapperServesFilePathsAndIsRemovedAtScopeEnd)
{
    ZEMBFileSystem* before = &ZEMBFileSystem::Current();
    {
        // Declared before the scope object, so it is destroyed after it: the current file system
        // no longer points to the wrapper when the wrapper goes.
        CountingFileSystem counting(m_files);
        counting.m_hidden = S("D:\\x.prt");
        ZEMBScopedFileSystem scope(counting);
        EXPECT_EQ(&counting, &ZEMBFileSystem::Current());
        EXPECT_TRUE(ZEMBFilePath(S("c:\\parts\\nut.prt")).DoesFileExist());
        EXPECT_FALSE(ZEMBFilePath(S("D:\\x.prt")).DoesFileExist());
        EXPECT_FALSE(ZEMBFilePath(S("C:\\Parts\\Missing.prt")).DoesFileExist());
        // One existence check leads to one question, and the path arrives with its case and
        // slashes as written, even for "c:\parts\nut.prt", which was added with "/".
        EXPECT_EQ((std::vector<std::string>{"c:\\parts\\nut.prt", "D:\\x.prt", "C:\\Parts\\Missing.prt"}),
                  counting.m_asked);

        // Listing is forwarded untouched, and the directory reader uses it.
        ZEMBDirReader reader;
        EXPECT_TRUE(reader.readDir(S("C:\\PARTS")));
        EXPECT_EQ(2, reader.GetEntryCount());
    }
    EXPECT_EQ(before, &ZEMBFileSystem::Current());
}

TEST(ZEMBFileSystemTest, RealIsTheDefaultAndNullRestoresIt)
{
    EXPECT_EQ(&ZEMBFileSystem::Real(), &ZEMBFileSystem::Current());
    ZEMBMemoryFileSystem memory;
    // SetCurrent returns the file system it replaced. That is why the second call both restores
    // the earlier setting and hands back &memory.
    ZEMBFileSystem* previous = ZEMBFileSystem::SetCurrent(&memory);
    EXPECT_EQ(&memory, &ZEMBFileSystem::Current());
    EXPECT_EQ(&memory, ZEMBFileSystem::SetCurrent(previous));
    EXPECT_EQ(&ZEMBFileSystem::Real(), &ZEMBFileSystem::Current());
}

ZEMBDynamicArray<ZEMBString> Extensions(const std::vector<const char*>& texts)
{
    ZEMBDynamicArray<ZEMBString> extensions;
    for (const char* text : texts) {
        extensions.Add(S(text));
    }
    return extensions;
}

std::vector<std::string> Entries(const ZEMBDirReader& reader)
{
    std::vector<std::string> out;
    for (int i = 0; i < reader.GetEntryCount(); ++i) {
        out.push_back(U8(reader.GetEntry(i)));
    }
    return out;
}

class ZEMBDirReaderTest : public ::testing::Test
{
protected:
    // "sub/inner.prt" and the directory "folder.prt" are traps: both end in ".prt", but a listing
    // of the top directory must contain neither.
    void SetUp() override
    {
        for (const char* name : {"PISTON.PRT", "bolt.prt", "Nut.Prt", "readme.txt", "noext"}) {
            m_temp.AddFile(name);
        }
        m_temp.AddFile("sub/inner.prt");
        m_temp.AddDirectory("folder.prt");
    }
    ZEMBTempDir m_temp;
};

TEST_F(ZEMBDirReaderTest, ExtensionFilter)
{
    struct Row {
        const char* name;
        std::vector<const char*> extensions;
        std::vector<std::string> entries;
    };
    // Extensions match with or without the dot and in any case. An empty list means no filter, so
    // "noext" appears there and in no other row.
    const Row rows[] = {
        {"without dot", {"prt"}, {"Nut.Prt", "PISTON.PRT", "bolt.prt"}},
        {"with dot, other case", {".PRT"}, {"Nut.Prt", "PISTON.PRT", "bolt.prt"}},
        {"two extensions", {"txt", ".prt"}, {"Nut.Prt", "PISTON.PRT", "bolt.prt", "readme.txt"}},
        {"empty list keeps all", {}, {"Nut.Prt", "PISTON.PRT", "bolt.prt", "noext", "readme.txt"}},
        {"no match", {"asm"}, {}},
    };
    for (const Row& row : rows) {
        ZEMBDirReader reader;
        reader.SetValidExtension(Extensions(row.extensions));
        ASSERT_TRUE(reader.readDir(S(m_temp.Path().c_str()))) << row.name;
        // Just the reader's side is sorted, since the order in which a directory is read is not
        // fixed; the row itself must already be in byte order.
        EXPECT_EQ(row.entries, Sorted(Entries(reader))) << row.name;
    }
}

TEST_F(ZEMBDirReaderTest, SortEntriesIgnoresCase)
{
    ZEMBDirReader reader;
    reader.SetValidExtension(Extensions({"prt"}));
    ASSERT_TRUE(reader.readDir(S(m_temp.Path().c_str())));
    reader.sortEntries();
    // Ignoring case, "bolt.prt" comes first; in byte order it would be last, after "PISTON.PRT".
    EXPECT_EQ((std::vector<std::string>{"bolt.prt", "Nut.Prt", "PISTON.PRT"}), Entries(reader));
}

TEST_F(ZEMBDirReaderTest, FindFileIgnoresCaseSortedOrNot)
{
    struct Row {
        const char* name;
        int expectedCount;
        const char* expectedEntry;
    };
    const Row rows[] = {
        {"piston.prt", 1, "PISTON.PRT"}, {"NUT.PRT", 1, "Nut.Prt"}, {"bolt.prt", 1, "bolt.prt"},
        {"missing.prt", 0, nullptr},     {"inner.prt", 0, nullptr},
    };
    // The search must give the same answers before and after sortEntries, so the whole table runs
    // once for both states.
    for (bool sorted : {false, true}) {
        ZEMBDirReader reader;
        // A backslash path, as the path finder builds them.
        ASSERT_TRUE(reader.readDir(S((m_temp.Path() + "\\").c_str())));
        if (sorted) {
            reader.sortEntries();
        }
        for (const Row& row : rows) {
            // Preset to -1 so that a search without a match must be seen to write 0.
            int count = -1;
            ZEMBDynamicArray<ZEMBString> found = reader.findFile(S(row.name), count);
            EXPECT_EQ(row.expectedCount, count) << row.name << (sorted ? " sorted" : " unsorted");
            // Stops the test on a wrong count, because found[0] is read next.
            ASSERT_EQ(row.expectedCount, found.Count()) << row.name;
            if (row.expectedEntry != nullptr) {
                EXPECT_EQ(row.expectedEntry, U8(found[0])) << row.name;
            }
        }
    }
}

TEST(ZEMBDirReaderCaseTest, FindFileReturnsEveryEntryEqualIgnoringCase)
{
    ZEMBTempDir temp;
    temp.AddFile("Gear.prt");
    temp.AddFile("GEAR.PRT");
    temp.AddFile("gearbox.prt");
    ZEMBDirReader reader;
    ASSERT_TRUE(reader.readDir(S(temp.Path().c_str())));
    // Where names ignore case, "GEAR.PRT" and "Gear.prt" are one file and the listing has two
    // entries instead of three, so there is nothing to tell apart.
    if (reader.GetEntryCount() < 3) {
        GTEST_SKIP() << "the temporary directory ignores case";
    }
    reader.sortEntries();
    int count = 0;
    ZEMBDynamicArray<ZEMBString> found = reader.findFile(S("gear.prt"), count);
    EXPECT_EQ(2, count);
    ASSERT_EQ(2, found.Count());
    // Sorted ignoring case, then exactly.
    EXPECT_EQ("GEAR.PRT", U8(found[0]));
    EXPECT_EQ("Gear.prt", U8(found[1]));
}

TEST_F(ZEMBDirReaderTest, UnreadableDirectoryGivesFalseAndEmptyListing)
{
    ZEMBDirReader reader;
    ASSERT_TRUE(reader.readDir(S(m_temp.Path().c_str())));
    ASSERT_GT(reader.GetEntryCount(), 0);
    // A failed read must also drop the entries of the successful read before it, or a caller would
    // search the old directory. Both a missing path and the path of a plain file count as
    // failures.
    EXPECT_FALSE(reader.readDir(S((m_temp.Path() + "/missing").c_str())));
    EXPECT_EQ(0, reader.GetEntryCount());
    EXPECT_FALSE(reader.readDir(S((m_temp.Path() + "/bolt.prt").c_str())));
    EXPECT_EQ(0, reader.GetEntryCount());
    int count = -1;
    // "bolt.prt" does exist in the temporary directory, so finding nothing proves that the search
    // uses the emptied listing and does not go back to the disk.
    EXPECT_EQ(0, reader.findFile(S("bolt.prt"), count).Count());
    EXPECT_EQ(0, count);
}

TEST_F(ZEMBDirReaderTest, ReaderIsAllocatedThroughMemoryManager)
{
    ZEMBLeakCheck leaks;
    long before = ZEMBMemoryManager::LiveBlocks();
    ZEMBDirReader* reader = new ZEMBDirReader();
    ASSERT_NE(nullptr, reader);
    // Asks just for growth, not for exactly one more block, so allocations made inside the
    // constructor do not matter.
    EXPECT_GT(ZEMBMemoryManager::LiveBlocks(), before);
    EXPECT_TRUE(reader->readDir(S(m_temp.Path().c_str())));
    delete reader;
}

} // namespace
