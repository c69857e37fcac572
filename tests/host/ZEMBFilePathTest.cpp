// ZEMBFilePath under Windows rules on every platform: the part save paths and
// the component path finder take stored Windows paths apart and resolve them.
#include "ZEMBFilePath.h"
#include "ZEMBTestSupport.h"

namespace
{

// Checks how a stored path is split into parts and how a relative one is joined to a base, with
// both slash kinds accepted. Tables of rows feed the checks: a row's text becomes a ZEMBFilePath
// and the results are compared as UTF-8 text. Splitting and resolving are judged on text alone, so
// those paths need not exist. The last test is different, as it builds a temporary directory and
// asks DoesFileExist about real files in it.
TEST(ZEMBFilePathTest, Components)
{
    struct Row {
        const char* path;
        const char* name;
        const char* directory;
        const char* nameWithoutLastExtension;
        bool valid;
        bool absolute;
    };
    // A drive prefix makes a path absolute even without a separator, so "C:x.prt" has the
    // directory "C:". The separator between directory and name belongs to neither part. Just the
    // last extension is cut: "b.tar.gz" gives "b.tar", while ".hidden" is all extension and gives
    // an empty text.
    const Row rows[] = {
        {"C:\\out\\engine.asm", "engine.asm", "C:\\out", "engine", true, true},
        {"\\\\srv\\share\\x.prt", "x.prt", "\\\\srv\\share", "x", true, true},
        {"C:x.prt", "x.prt", "C:", "x", true, true},
        {"D:\\", "", "D:", "", true, true},
        {"/tmp/a/b.stp", "b.stp", "/tmp/a", "b", true, true},
        {"a/b", "b", "a", "b", true, false},
        {"C:/mixed\\separators/x.prt", "x.prt", "C:/mixed\\separators", "x", true, true},
        {"a\\b.tar.gz", "b.tar.gz", "a", "b.tar", true, false},
        {"dir.d\\file", "file", "dir.d", "file", true, false},
        {"noext", "noext", "", "noext", true, false},
        {"dir\\.hidden", ".hidden", "dir", "", true, false},
        {"", "", "", "", false, false},
    };
    for (const Row& row : rows) {
        ZEMBFilePath path(S(row.path), false);
        EXPECT_EQ(row.path, U8(path.GetPath())) << row.path;
        EXPECT_EQ(row.name, U8(path.GetName())) << row.path;
        EXPECT_EQ(row.directory, U8(path.GetDirectory())) << row.path;
        EXPECT_EQ(row.nameWithoutLastExtension, U8(path.GetNameWithoutLastExtension())) << row.path;
        EXPECT_EQ(row.valid, path.IsValid()) << row.path;
        EXPECT_EQ(row.absolute, path.IsAbsolute()) << row.path;
    }
}

TEST(ZEMBFilePathTest, ResolveAgainst)
{
    struct Row {
        const char* name;
        const char* path;
        const char* base;
        const char* expected;
    };
    // The base stands for a file, so its name is dropped and the path put in its place:
    // "C:\out\engine.asm" gives "C:\out\x.prt". A base ending in a separator has no name to drop.
    // No separator is put after a bare drive, so "C:engine.asm" gives "C:x.prt", and a "/" base
    // keeps its "/".
    const Row rows[] = {
        {"bare name beside the base", "x.prt", "C:\\out\\engine.asm", "C:\\out\\x.prt"},
        {"relative path beside the base", "sub\\x.prt", "C:\\out\\engine.asm", "C:\\out\\sub\\x.prt"},
        {"base that is a directory", "x.prt", "C:\\out\\", "C:\\out\\x.prt"},
        {"empty base", "x.prt", "", "x.prt"},
        {"bare-name base", "x.prt", "engine.asm", "x.prt"},
        {"drive-relative base", "x.prt", "C:engine.asm", "C:x.prt"},
        {"drive path kept", "D:\\abs\\x.prt", "C:\\out\\engine.asm", "D:\\abs\\x.prt"},
        {"share kept", "\\\\srv\\share\\x.prt", "C:\\out\\engine.asm", "\\\\srv\\share\\x.prt"},
        {"drive-relative path kept", "C:x.prt", "D:\\out\\engine.asm", "C:x.prt"},
        {"POSIX absolute path kept", "/tmp/a/b.stp", "C:\\out\\engine.asm", "/tmp/a/b.stp"},
        {"POSIX relative path", "a/b", "/tmp/base/asm.stp", "/tmp/base/a/b"},
        {"parent steps are not collapsed", "..\\x.prt", "C:\\out\\engine.asm", "C:\\out\\..\\x.prt"},
    };
    for (const Row& row : rows) {
        ZEMBFilePath path(S(row.path), false);
        ZEMBFilePath base(S(row.base), false);
        EXPECT_EQ(row.expected, U8(path.ResolveAgainst(base).GetPath())) << row.name;
    }
}

TEST(ZEMBFilePathTest, CopiesKeepTheText)
{
    ZEMBFilePath original(S("C:\\out\\engine.asm"));
    ZEMBFilePath copy(original);
    ZEMBFilePath assigned;
    // A default-constructed path is invalid, so the text found after the assignment must have come
    // from the original.
    EXPECT_FALSE(assigned.IsValid());
    assigned = original;
    EXPECT_EQ("C:\\out\\engine.asm", U8(copy.GetPath()));
    EXPECT_EQ("C:\\out\\engine.asm", U8(assigned.GetPath()));
}

// Candidates of the path finder always use "\", so on POSIX the real file
// system must read them with "/".
TEST(ZEMBFilePathTest, DoesFileExistWithBackslashesOnRealDirectory)
{
    ZEMBTempDir temp;
    temp.AddFile("dir/sub/file.prt");
    temp.AddDirectory("dir/empty.prt");
    struct Row {
        const char* name;
        // Holds a std::string because the rows are joined from the temporary directory's path at
        // run time; a const char* into such a temporary would dangle.
        std::string path;
        bool exists;
    };
    // The entry "dir/empty.prt" is a directory, which shows that the type on disk decides and not
    // the extension.
    const Row rows[] = {
        {"backslashes", temp.Path() + "\\dir\\sub\\file.prt", true},
        {"forward slashes", temp.Path() + "/dir/sub/file.prt", true},
        {"mixed separators", temp.Path() + "/dir\\sub/file.prt", true},
        {"directory is not a file", temp.Path() + "\\dir\\sub", false},
        {"directory named like a file", temp.Path() + "\\dir\\empty.prt", false},
        {"missing file", temp.Path() + "\\dir\\sub\\other.prt", false},
        {"empty path", "", false},
    };
    for (const Row& row : rows) {
        ZEMBFilePath path(S(row.path.c_str()), false);
        EXPECT_EQ(row.exists, path.DoesFileExist()) << row.name << ": " << row.path;
    }
}

} // namespace
