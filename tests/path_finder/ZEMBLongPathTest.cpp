// Stored paths and search paths far longer than any path a system opens:
// the finder's work grows in proportion to their length, not with its
// square. A file system that counts what it is asked (without keeping the
// texts) shows how much each lookup tries.
#include <algorithm>
#include <string>

#include "ZEMBPathFinderTestSupport.h"

namespace
{

class ZEMBCountingFileSystem : public ZEMBFileSystemWrapper
{
public:
    explicit ZEMBCountingFileSystem(ZEMBFileSystem& target) : ZEMBFileSystemWrapper(target) {}
    bool FileExists(const ZEMBString& path) override
    {
        Count(path);
        return m_target.FileExists(path);
    }
    bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override
    {
        Count(directory);
        return m_target.ListFiles(directory, names);
    }

    long long m_questions = 0;
    long long m_units = 0; // summed over every path asked about
    int m_longest = 0;

private:
    void Count(const ZEMBString& path)
    {
        ++m_questions;
        m_units += path.length();
        m_longest = std::max(m_longest, path.length());
    }
};

// "a\a\...\a" of about `units` units.
std::string Levels(const std::string& start, std::size_t units)
{
    std::string text = start;
    while (text.size() < units) {
        text += "\\a";
    }
    return text;
}

struct LongRow {
    const char* m_name;
    std::string m_component;
    std::string m_absoluteRoot;
    std::string m_searchPath; // empty: GetActualStoragePath
    int m_mode;
    bool m_listing;
    std::string m_file; // the one file of the tree
    bool m_found;       // must it be found
};

TEST(ZEMBLongPath, LookupsCostInProportionToThePathLength)
{
    const std::size_t huge = 200000;
    const std::vector<LongRow> rows = {
        {"long stored directory, no absolute root", Levels("D:\\work", huge) + "\\bolt.prt", "", "", 0, false,
         "E:\\copy\\a\\a\\bolt.prt", true},
        {"long stored directory, nothing to find", Levels("D:\\work", huge) + "\\bolt.prt", "", "", 0, false,
         "E:\\copy\\other.prt", false},
        {"long stored directory with an absolute root", Levels("D:\\work", huge) + "\\bolt.prt", "D:\\work", "", 2,
         false, "E:\\copy\\bolt.prt", true},
        {"long stored directory through a search path", Levels("D:\\work", huge) + "\\bolt.prt", "", "E:\\lib;E:\\copy",
         0, false, "E:\\copy\\a\\bolt.prt", true},
        {"long search path token", "D:\\work\\bolt.prt", "", Levels("E:\\copy", huge), 1, false, "E:\\copy\\bolt.prt",
         true},
        // Each of the thousands of levels short enough tries thousands of
        // tails, longest level first: the lookup's budget is spent before
        // the walk comes down to E:\copy, and nothing is found.
        {"long search path token, every strategy", Levels("D:\\work", huge) + "\\bolt.prt", "",
         Levels("E:\\copy", huge), 0, false, "E:\\copy\\a\\bolt.prt", false},
        {"long search path token, listings", "D:\\work\\bolt.prt", "", Levels("E:\\copy", huge), 1, true,
         "E:\\copy\\bolt.prt", true},
        {"a long stored name", "D:\\work\\" + std::string(huge, 'n') + ".prt", "", "E:\\copy", 0, false,
         "E:\\copy\\bolt.prt", false},
    };
    for (const LongRow& row : rows) {
        SCOPED_TRACE(row.m_name);
        ZEMBMemoryFileSystem memory;
        memory.AddFile(S(row.m_file.c_str()));
        ZEMBCountingFileSystem counting(memory);
        ZEMBScopedFileSystem scope(counting);
        const ZEMBFilePath component(S(row.m_component.c_str()), false);
        ZEMBFilePath found;
        ZEMBResult result = ZEMB_E_FAIL;
        ZEMBDirReaderMap listings(12);
        if (row.m_listing) {
            ZEMBAssemblyCompPathFinder finder(component, listings, ZEMBExtensions({"prt"}));
            ZEMBString searchPath = S(row.m_searchPath.c_str());
            result = finder.GetActualStoragePathUsingSearchPath(searchPath, found);
            ZEMBReleaseReadersOf(finder);
        } else {
            ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(S(row.m_absoluteRoot.c_str()), false),
                                              ZEMBFilePath(S("E:\\copy"), false), component, row.m_mode);
            ZEMBString searchPath = S(row.m_searchPath.c_str());
            result = row.m_searchPath.empty() ? finder.GetActualStoragePath(found)
                                              : finder.GetActualStoragePathUsingSearchPath(searchPath, found);
        }
        EXPECT_EQ(row.m_found, static_cast<long>(result) == ZEMB_S_OK);
        if (row.m_found) {
            EXPECT_EQ(U8(found.GetPath()), row.m_file);
        }
        // No path is asked about that no system could open, and all that
        // is asked stays within a few times the length of the input.
        EXPECT_LE(counting.m_longest, ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_MAX_CANDIDATE_LENGTH);
        EXPECT_LE(counting.m_units, 64LL << 20) << counting.m_questions << " questions";
    }
}

} // namespace
