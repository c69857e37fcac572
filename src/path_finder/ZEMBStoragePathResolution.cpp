#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBPathFinderBudget.h"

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
    const ZEMBString backslashOnly(u"\\");
    const ZEMBString slashOnly(u"/");
    const ZEMBString doubleSlash(u"//");

    ZEMBStringTokenizer tokens(searchPath, u';');
    int n = tokens.GetTokenCount();
    bool found = false;
    for (int i = 0; i < n && !found; ++i) {
        ZEMBString token;
        tokens.GetToken(i, token);
        if (token.length() == 0) {
            continue;
        }
        // The levels are the token's prefixes up to each backslash, longest
        // first. They are found by one backward scan of the token, and a
        // level too long for any candidate in it to be opened is passed over
        // without being copied: every candidate holds its level.
        const char16_t* units = token.data();
        int end = token.length();
        int p = -1;
        do {
            if (end <= ZEMB_COMP_PATH_MAX_CANDIDATE_LENGTH) {
                m_runtimeRootPath = ZEMBFilePath(end == token.length() ? token : token.substring(0, end), false);
                // The second call repeats the runtime root in every valid
                // mode; in the listing way it is answered from the cached
                // listing.
                if (static_cast<long>(GetRuntimeRootFilePath(out)) == ZEMB_S_OK ||
                    static_cast<long>(GetActualStoragePath(out)) == ZEMB_S_OK) {
                    found = true;
                    break;
                }
            }
            p = end - 1;
            while (p >= 0 && units[p] != u'\\') {
                --p;
            }
            if (p > 0) {
                end = p;
                // A POSIX root or a bare share prefix names no directory
                // worth trying.
                const ZEMBString level = end <= 2 ? token.substring(0, end) : ZEMBString();
                if (level.equals(backslashOnly) || level.equals(slashOnly) || level.equals(doubleSlash)) {
                    p = -1;
                }
            }
        } while (p > 0);
    }
    m_runtimeRootPath = ZEMBFilePath(ZEMBString(), false);
    return found ? ZEMB_S_OK : ZEMB_E_FAIL;
}
