#include "ZEMBAssemblyCompPathFinder.h"

namespace
{

// lastIndexOf of "\" over the whole text, without a comparison call per
// position: the walk asks it once per level of every search directory.
int LastBackslash(const ZEMBString& text)
{
    const char16_t* units = text.data();
    for (int i = text.length() - 1; i >= 0; --i) {
        if (units[i] == u'\\') {
            return i;
        }
    }
    return -1;
}

} // namespace

ZEMBResult ZEMBAssemblyCompPathFinder::GetActualStoragePath(ZEMBFilePath& out)
{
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
        ZEMBString level = token;
        int p = -1;
        do {
            m_runtimeRootPath = ZEMBFilePath(level, false);
            // The second call repeats the runtime root in every valid mode; in
            // the listing way it is answered from the cached listing.
            if (static_cast<long>(GetRuntimeRootFilePath(out)) == ZEMB_S_OK ||
                static_cast<long>(GetActualStoragePath(out)) == ZEMB_S_OK) {
                found = true;
                break;
            }
            p = LastBackslash(level);
            if (p > 0) {
                level = level.substring(0, p);
                // A POSIX root or a bare share prefix names no directory worth
                // trying.
                if (level.equals(backslashOnly) || level.equals(slashOnly) || level.equals(doubleSlash)) {
                    p = -1;
                }
            }
        } while (p > 0);
    }
    m_runtimeRootPath = ZEMBFilePath(ZEMBString(), false);
    return found ? ZEMB_S_OK : ZEMB_E_FAIL;
}
