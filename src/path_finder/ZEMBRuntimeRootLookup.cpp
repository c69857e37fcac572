#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBPathFinderBudget.h"

#include <utility>

namespace
{

// Built on first use, not at load time; a lookup runs twice per level of a
// search-path walk, so the separator is not rebuilt each time.
const ZEMBString& Backslash()
{
    static const ZEMBString text(u"\\");
    return text;
}

} // namespace

ZEMBResult ZEMBAssemblyCompPathFinder::GetRuntimeRootDirPath(ZEMBString& out)
{
    out = RuntimeRootText();
    return ZEMB_S_OK;
}

ZEMBResult ZEMBAssemblyCompPathFinder::GetRuntimeRootFilePath(ZEMBFilePath& out)
{
    const ZEMBString& separator = Backslash();
    ZEMBResult result = ZEMB_E_FAIL;
    ZEMBString directory = RuntimeRootText();
    if (!directory.endsWith(separator)) {
        directory += separator;
    }
    ZEMBString name = m_componentPath.GetName();
    if (directory.length() + name.length() > ZEMB_COMP_PATH_MAX_CANDIDATE_LENGTH ||
        !ZEMBPathFinderBudget::Spend(directory.length() + name.length())) {
        if (!m_useDirReader) {
            out = ZEMBFilePath(directory + name, false);
        }
        return result;
    }

    if (m_useDirReader) {
        return GetRuntimeRootFilePathFromDirectory(std::move(directory), std::move(name), out);
    }
    out = ZEMBFilePath(directory + name, false);
    if (out.DoesFileExist()) {
        result = ZEMB_S_OK;
    }
    return result;
}

ZEMBResult ZEMBAssemblyCompPathFinder::GetRuntimeRootFilePathFromDirectory(ZEMBString directory, ZEMBString name,
                                                                           ZEMBFilePath& out)
{
    bool cached = true;
    return FindInListing(directory, name, out, cached) ? ZEMB_S_OK : ZEMB_E_FAIL;
}

bool ZEMBAssemblyCompPathFinder::FindInListing(const ZEMBString& directory, const ZEMBString& name, ZEMBFilePath& out,
                                               bool& cached)
{
    // Read through a const view: the map's arrays may be shared with other
    // finders, and a writable access would give this one a private copy.
    const ZEMBHashMap<ZEMBString, ZEMBDirReader*>& cache = m_pathToDirMap;
    int slot = cache.Find(directory);
    ZEMBDirReader* reader = slot >= 0 ? cache.m_values[slot] : nullptr;
    cached = true;

    if (reader == nullptr) {
        reader = new ZEMBDirReader();
        if (reader == nullptr) {
            cached = false;
            return false;
        }
        reader->SetValidExtension(m_validExtensions);
        // A directory that cannot be read is cached all the same, with an
        // empty listing, so it is not tried again through this cache.
        reader->readDir(directory);
        reader->sortEntries();
        if (slot >= 0) {
            // The key stayed behind after its reader was released.
            m_pathToDirMap.m_values[slot] = reader;
        } else {
            cached = m_pathToDirMap.Add(directory, reader);
        }
    }

    bool found = false;
    // An empty listing, the usual answer for the relative strategies'
    // directories, has nothing to search.
    if (reader->GetEntryCount() > 0) {
        int count = 0;
        ZEMBDynamicArray<ZEMBString> matches = reader->findFile(name, count);
        if (count > 0) {
            out = ZEMBFilePath(directory + matches[count - 1], false);
            found = true;
        }
    }
    if (!cached) {
        // Only a map without slots refuses the reader; nobody else holds it.
        delete reader;
    }
    return found;
}
