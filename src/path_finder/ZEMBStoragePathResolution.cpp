#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBPathFinderBudget.h"
#include "ZEMBSearchPathListingWalk.h"

#include <optional>

namespace
{

long long InputUnits(const ZEMBFilePath& absoluteRoot, const ZEMBFilePath& runtimeRoot, const ZEMBFilePath& component)
{
    return static_cast<long long>(absoluteRoot.GetPath().length()) + runtimeRoot.GetPath().length() +
           component.GetPath().length();
}

} // namespace

ZEMBResult ZEMBAssemblyCompPathFinder::GetActualStoragePath(ZEMBFilePath& out)
{
    ZEMBPathFinderBudget budget(InputUnits(m_absoluteRootPath, m_runtimeRootPath, m_componentPath));
    ZEMBResult result = ZEMB_E_FAIL;
    switch (m_mode) {
    case ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT:
        result = GetRelativeFilePath(out);
        if (static_cast<long>(result) == ZEMB_S_OK) {
            return result;
        }
        return GetRuntimeRootFilePath(out);
    case ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY: return GetRuntimeRootFilePath(out);
    case ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE:
        result = GetRuntimeRootFilePath(out);
        if (static_cast<long>(result) == ZEMB_S_OK) {
            return result;
        }
        return GetRelativeFilePath(out);
    default: return result;
    }
}

ZEMBResult ZEMBAssemblyCompPathFinder::GetActualStoragePathUsingSearchPath(ZEMBString& searchPath, ZEMBFilePath& out)
{
    if (searchPath.length() <= 0) {
        return ZEMB_E_FAIL;
    }
    ZEMBPathFinderBudget budget(InputUnits(m_absoluteRootPath, m_runtimeRootPath, m_componentPath) +
                                searchPath.length());
    std::optional<SearchPathListingWalk> listing;
    if (m_useDirReader) {
        listing.emplace(*this);
    }

    // The tokens are the texts between the ";" separators; empty ones name
    // no directory.
    const char16_t* text = searchPath.data();
    const int textLength = searchPath.length();
    bool found = false;
    for (int start = 0; start < textLength && !found;) {
        int stop = start;
        while (stop < textLength && text[stop] != u';') {
            ++stop;
        }
        const char16_t* token = text + start;
        const int tokenLength = stop - start;
        start = stop + 1;
        if (tokenLength == 0) {
            continue;
        }
        // The levels are the token's prefixes up to each backslash, longest
        // first. They are found by one backward scan of the token, and a
        // level too long for any candidate in it to be opened is passed over
        // without being copied: every candidate holds its level.
        int end = tokenLength;
        int p = -1;
        do {
            if (end <= ZEMB_COMP_PATH_MAX_CANDIDATE_LENGTH) {
                if (listing) {
                    found = listing->TryLevel(token, end, out);
                } else {
                    m_runtimeRootPath = ZEMBFilePath(ZEMBString(token, end), false);
                    // The second call repeats the runtime root in every
                    // valid mode.
                    found = static_cast<long>(GetRuntimeRootFilePath(out)) == ZEMB_S_OK ||
                            static_cast<long>(GetActualStoragePath(out)) == ZEMB_S_OK;
                }
                if (found) {
                    break;
                }
            }
            p = end - 1;
            while (p >= 0 && token[p] != u'\\') {
                --p;
            }
            if (p > 0) {
                end = p;
                // A POSIX root or a bare share prefix names no directory
                // worth trying.
                const bool posixRoot = end == 1 && (token[0] == u'\\' || token[0] == u'/');
                const bool sharePrefix = end == 2 && token[0] == u'/' && token[1] == u'/';
                if (posixRoot || sharePrefix) {
                    p = -1;
                }
            }
        } while (p > 0);
    }
    if (listing && !found) {
        listing->Finish(out);
    }
    m_runtimeRootPath = ZEMBFilePath(ZEMBString(), false);
    return found ? ZEMB_S_OK : ZEMB_E_FAIL;
}
