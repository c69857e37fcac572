// Drives the component path finder with random stored paths, roots, modes,
// search paths and in-memory file trees, in the existence way and in the
// listing way with the cache handed from one finder to the next.
//
// Input: lines (see FuzzLines). Line 1: the mode ('0' to '9', '-' for -1,
// any other byte gives -1 to 5), then 'l' for the listing way, then the
// valid extensions separated by ','. Lines 2 to 5: absolute root, runtime
// root, stored component path, search path. Every further line is a file
// of the in-memory file system.
//
// Checked on every input: each path returned with ZEMB_S_OK exists in that
// file system; after a walk over a non-empty search path the runtime root
// is empty, and an empty search path fails and keeps it; in the listing way
// no directory is read twice through one chain of finders; and once the
// last map's readers are released, no block of the memory manager is left;
// in mode 1 the listing way finds the file the existence way finds; and a
// walk in the listing way of the constructor with roots, mode and map gives
// what its strategies give, called one at a time.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBAssemblyCompPathFinderTestAccess.h"
#include "ZEMBFileSystem.h"
#include "ZEMBMemoryManager.h"

namespace
{

using Access = ZEMBAssemblyCompPathFinderTestAccess;
using Listings = ZEMBHashMap<ZEMBString, ZEMBDirReader*>;

constexpr std::size_t kMaxInput = 4096;
constexpr int kMaxFiles = 64;

std::u16string Folded(const ZEMBString& text)
{
    std::u16string folded = text.toUtf16();
    for (char16_t& unit : folded) {
        unit = ZEMBString::foldCase(unit);
    }
    return folded;
}

// Counts directory reads per directory text, compared ignoring case as the
// listing cache compares its keys.
class ReadCounter : public ZEMBFileSystemWrapper
{
public:
    explicit ReadCounter(ZEMBFileSystem& target) : ZEMBFileSystemWrapper(target) {}
    bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override
    {
        FUZZ_CHECK(m_read.insert(Folded(directory)).second, "directory read twice: " + FuzzShow(directory));
        return m_target.ListFiles(directory, names);
    }

private:
    std::set<std::u16string> m_read;
};

int ModeOf(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit == u'-') {
        return -1;
    }
    return static_cast<int>(unit % 7) - 1;
}

void CheckFound(ZEMBMemoryFileSystem& files, ZEMBResult result, const ZEMBFilePath& out, const char* where)
{
    if (result == ZEMB_S_OK) {
        FUZZ_CHECK(files.FileExists(out.GetPath()), std::string(where) + ": " + FuzzShow(out.GetPath()));
    }
}

void CheckWalk(ZEMBMemoryFileSystem& files, ZEMBAssemblyCompPathFinder& finder, const ZEMBString& searchPath,
               const ZEMBFilePath& runtimeRootBefore, const char* where)
{
    ZEMBString walk = searchPath;
    ZEMBFilePath out;
    ZEMBResult result = finder.GetActualStoragePathUsingSearchPath(walk, out);
    CheckFound(files, result, out, where);
    const ZEMBString after = Access::RuntimeRoot(finder).GetPath();
    if (searchPath.length() > 0) {
        FUZZ_CHECK(after.length() == 0, std::string(where) + ": runtime root left as " + FuzzShow(after));
    } else {
        FUZZ_CHECK(result != ZEMB_S_OK, std::string(where) + ": empty search path succeeded");
        FUZZ_CHECK(after.equals(runtimeRootBefore.GetPath()),
                   std::string(where) + ": empty search path changed the runtime root");
    }
}

// With only the runtime root to try, a listing that keeps the component's
// extension must find what the existence checks find, at the same level.
void CompareWays(const ZEMBFilePath& runtimeRoot, const ZEMBFilePath& componentPath, const ZEMBString& searchPath,
                 ZEMBMemoryFileSystem& files)
{
    const std::u16string name = componentPath.GetName().toUtf16();
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot + 1 == name.size()) {
        return;
    }
    ZEMBDynamicArray<ZEMBString> extensions;
    extensions.Add(ZEMBString(name.substr(dot + 1)));
    const int mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY;

    ZEMBAssemblyCompPathFinder existence(ZEMBFilePath(), runtimeRoot, componentPath, mode);
    ZEMBString walk = searchPath;
    ZEMBFilePath existenceOut;
    ZEMBResult existenceResult = existence.GetActualStoragePathUsingSearchPath(walk, existenceOut);

    Listings listings(12);
    ZEMBResult listingResult = ZEMB_E_FAIL;
    ZEMBFilePath listingOut;
    {
        ZEMBAssemblyCompPathFinder finder(componentPath, listings, extensions);
        Access::SetMode(finder, mode);
        Access::SetRuntimeRoot(finder, runtimeRoot);
        walk = searchPath;
        listingResult = finder.GetActualStoragePathUsingSearchPath(walk, listingOut);
        listings = finder.GetUpdatedPathToDirMap();
    }
    ZEMBReleaseDirReaders(listings);

    CheckFound(files, existenceResult, existenceOut, "mode 1, existence");
    CheckFound(files, listingResult, listingOut, "mode 1, listing");
    const std::string shown =
        "existence " + FuzzShow(existenceOut.GetPath()) + ", listing " + FuzzShow(listingOut.GetPath());
    FUZZ_CHECK((existenceResult == ZEMB_S_OK) == (listingResult == ZEMB_S_OK), "the two ways disagree: " + shown);
    if (existenceResult == ZEMB_S_OK) {
        FUZZ_CHECK(existenceOut.GetPath().compareToIgnoreCase(listingOut.GetPath()) == 0,
                   "the two ways found different files: " + shown);
    }
}

// A finder of the constructor with roots, mode and map walks the search path
// as its strategies, called one at a time on a twin, would: the same result
// and the same `out`, found or not. Only where the whole walk stays far below
// the lookup's budget, which the calls one at a time do not share.
void CompareWalkWithItsStrategies(const ZEMBFilePath& absoluteRoot, const ZEMBFilePath& runtimeRoot,
                                  const ZEMBFilePath& componentPath, int mode, const ZEMBString& searchPath,
                                  const ZEMBDynamicArray<ZEMBString>& extensions)
{
    long long levels = 1;
    for (int i = 0; i < searchPath.length(); ++i) {
        levels += searchPath.charAt(i) == u'\\' || searchPath.charAt(i) == u';' ? 1 : 0;
    }
    const ZEMBString stored = componentPath.GetPath();
    long long tails = 1;
    for (int i = 0; i < stored.length(); ++i) {
        tails += stored.charAt(i) == u'\\' || stored.charAt(i) == u'/' ? 1 : 0;
    }
    const long long longest = searchPath.length() + stored.length() + 2;
    if (levels * (tails + 3) * longest >= (1LL << 20)) {
        return;
    }

    ZEMBAssemblyCompPathFinder twin(absoluteRoot, runtimeRoot, componentPath, mode, Listings(12), extensions);
    ZEMBFilePath expectedOut;
    ZEMBResult expected = ZEMB_E_FAIL;
    const ZEMBString backslash(u"\\");
    ZEMBStringTokenizer tokens(searchPath, u';');
    for (int i = 0; i < tokens.GetTokenCount() && expected != ZEMB_S_OK; ++i) {
        ZEMBString level;
        tokens.GetToken(i, level);
        if (level.length() == 0) {
            continue;
        }
        int p = -1;
        do {
            Access::SetRuntimeRoot(twin, ZEMBFilePath(level));
            if (Access::GetRuntimeRootFilePath(twin, expectedOut) == ZEMB_S_OK ||
                twin.GetActualStoragePath(expectedOut) == ZEMB_S_OK) {
                expected = ZEMB_S_OK;
                break;
            }
            p = level.lastIndexOf(backslash, 0);
            if (p > 0) {
                level = level.substring(0, p);
                if (level.equals(ZEMBString(u"\\")) || level.equals(ZEMBString(u"/")) ||
                    level.equals(ZEMBString(u"//"))) {
                    p = -1;
                }
            }
        } while (p > 0);
    }
    Listings twinListings = twin.GetUpdatedPathToDirMap();
    ZEMBReleaseDirReaders(twinListings);

    ZEMBAssemblyCompPathFinder finder(absoluteRoot, runtimeRoot, componentPath, mode, Listings(12), extensions);
    ZEMBString walk = searchPath;
    ZEMBFilePath out;
    const ZEMBResult result = finder.GetActualStoragePathUsingSearchPath(walk, out);
    Listings listings = finder.GetUpdatedPathToDirMap();
    ZEMBReleaseDirReaders(listings);
    if (searchPath.length() == 0) {
        return;
    }
    const std::string shown = "strategies " + FuzzShow(expectedOut.GetPath()) + ", walk " + FuzzShow(out.GetPath());
    FUZZ_CHECK((expected == ZEMB_S_OK) == (result == ZEMB_S_OK), "the walk and its strategies disagree: " + shown);
    FUZZ_CHECK(expectedOut.GetPath().equals(out.GetPath()), "the walk left another out: " + shown);
}

void Run(const std::u16string& header, const ZEMBFilePath& absoluteRoot, const ZEMBFilePath& runtimeRoot,
         const ZEMBFilePath& componentPath, const ZEMBString& searchPath, ZEMBMemoryFileSystem& files)
{
    const int mode = header.empty() ? 0 : ModeOf(header[0]);
    const bool listing = header.size() > 1 && header[1] == u'l';

    if (!listing && mode == ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY) {
        CompareWays(runtimeRoot, componentPath, searchPath, files);
    }
    if (!listing) {
        ZEMBAssemblyCompPathFinder finder(absoluteRoot, runtimeRoot, componentPath, mode);
        ZEMBFilePath out;
        CheckFound(files, finder.GetActualStoragePath(out), out, "existence, actual storage path");
        ZEMBAssemblyCompPathFinder copy(finder);
        CheckWalk(files, copy, searchPath, runtimeRoot, "existence, search path");
        // The walk left the copy without a runtime root; asking it again
        // must still only hand out existing files.
        CheckFound(files, copy.GetActualStoragePath(out), out, "existence, after the walk");
        return;
    }

    ZEMBDynamicArray<ZEMBString> extensions;
    std::u16string extension;
    for (std::size_t i = 2; i <= header.size(); ++i) {
        if (i == header.size() || header[i] == u',') {
            if (!extension.empty()) {
                extensions.Add(ZEMBString(extension));
            }
            extension.clear();
        } else {
            extension.push_back(header[i]);
        }
    }

    CompareWalkWithItsStrategies(absoluteRoot, runtimeRoot, componentPath, mode, searchPath, extensions);

    ReadCounter counter(files);
    ZEMBScopedFileSystem counting(counter);
    Listings listings(12);
    {
        ZEMBAssemblyCompPathFinder first(componentPath, listings, extensions);
        CheckWalk(files, first, searchPath, ZEMBFilePath(), "listing, first finder's walk");
        listings = first.GetUpdatedPathToDirMap();
    }
    {
        // The next finder of the chain, given the roots and mode of the
        // input, reads nothing the first one read.
        ZEMBAssemblyCompPathFinder second(componentPath, listings, extensions);
        Access::SetMode(second, mode);
        Access::SetRuntimeRoot(second, runtimeRoot);
        ZEMBFilePath out;
        CheckFound(files, second.GetActualStoragePath(out), out, "listing, actual storage path");
        CheckWalk(files, second, searchPath, runtimeRoot, "listing, second finder's walk");
        listings = second.GetUpdatedPathToDirMap();
    }
    ZEMBReleaseDirReaders(listings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput) {
        return -1;
    }
    FuzzLines lines(data, size);
    std::u16string header, absoluteRoot, runtimeRoot, componentPath, searchPath, file;
    lines.Next(header);
    lines.Next(absoluteRoot);
    lines.Next(runtimeRoot);
    lines.Next(componentPath);
    lines.Next(searchPath);

    const long blocksBefore = ZEMBMemoryManager::LiveBlocks();
    {
        ZEMBMemoryFileSystem files;
        for (int n = 0; n < kMaxFiles && lines.Next(file);) {
            if (!file.empty()) {
                files.AddFile(ZEMBString(file));
                ++n;
            }
        }
        ZEMBScopedFileSystem scope(files);
        Run(header, ZEMBFilePath(ZEMBString(absoluteRoot)), ZEMBFilePath(ZEMBString(runtimeRoot)),
            ZEMBFilePath(ZEMBString(componentPath)), ZEMBString(searchPath), files);
    }
    const long blocksAfter = ZEMBMemoryManager::LiveBlocks();
    FUZZ_CHECK(blocksAfter == blocksBefore,
               "memory manager blocks left: " + std::to_string(blocksAfter - blocksBefore));
    return 0;
}
