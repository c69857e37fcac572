// The root "\" of the in-memory tree is a directory of its own, apart from
// the current directory (the empty text). The path finder's fuzz target
// found the two mixed up: a search path of separators listed the current
// directory's files as if they lay in the root.
#include <algorithm>
#include <string>
#include <vector>

#include "ZEMBFileSystem.h"
#include "ZEMBTestSupport.h"

namespace
{

TEST(ZEMBMemoryFileSystemRootTest, RootAndCurrentDirectoryHoldTheirOwnFiles)
{
    ZEMBMemoryFileSystem files;
    files.AddFile(S("bolt.prt"));
    files.AddFile(S("\\nut.prt"));
    files.AddFile(S("/lib/washer.prt"));

    const struct {
        const char* directory;
        bool readable;
        std::vector<std::string> names;
    } listings[] = {
        {"", true, {"bolt.prt"}},      {"\\", true, {"nut.prt"}},         {"/", true, {"nut.prt"}},
        {"\\\\\\", true, {"nut.prt"}}, {"\\lib\\", true, {"washer.prt"}}, {"lib", false, {}},
    };
    for (const auto& row : listings) {
        std::vector<ZEMBString> names;
        EXPECT_EQ(row.readable, files.ListFiles(S(row.directory), names)) << "'" << row.directory << "'";
        std::vector<std::string> utf8;
        for (const ZEMBString& name : names) {
            utf8.push_back(U8(name));
        }
        std::sort(utf8.begin(), utf8.end());
        EXPECT_EQ(row.names, utf8) << "'" << row.directory << "'";
    }

    const struct {
        const char* path;
        bool exists;
    } existence[] = {
        {"bolt.prt", true}, {"\\bolt.prt", false},         {"\\nut.prt", true},
        {"nut.prt", false}, {"\\\\lib\\washer.prt", true},
    };
    for (const auto& row : existence) {
        EXPECT_EQ(row.exists, files.FileExists(S(row.path))) << row.path;
    }
}

// A file added with separators at its end is the file without them, listed
// in its directory like any other, so existence and listings agree (the fuzz
// target found them disagreeing); separators alone add nothing.
TEST(ZEMBMemoryFileSystemRootTest, TrailingSeparatorsNameTheSameFile)
{
    ZEMBMemoryFileSystem files;
    files.AddFile(S("D:\\b\\bolt.prt\\"));
    files.AddFile(S("D:\\b\\nut.prt//"));
    files.AddFile(S("\\"));
    files.AddFile(S("///"));

    EXPECT_TRUE(files.FileExists(S("D:\\b\\bolt.prt")));
    EXPECT_TRUE(files.FileExists(S("D:\\b\\nut.prt")));
    std::vector<ZEMBString> names;
    ASSERT_TRUE(files.ListFiles(S("D:\\b"), names));
    std::vector<std::string> utf8;
    for (const ZEMBString& name : names) {
        utf8.push_back(U8(name));
    }
    std::sort(utf8.begin(), utf8.end());
    EXPECT_EQ((std::vector<std::string>{"bolt.prt", "nut.prt"}), utf8);
    EXPECT_FALSE(files.ListFiles(S("D:\\b\\bolt.prt"), names)) << "a file is no directory";
    EXPECT_FALSE(files.FileExists(S("\\")));
    ASSERT_TRUE(files.ListFiles(S("\\"), names) || names.empty());
    EXPECT_TRUE(names.empty()) << "separators alone add no file to the root";
}

} // namespace
