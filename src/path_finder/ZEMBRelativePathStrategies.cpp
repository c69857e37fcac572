#include "ZEMBAssemblyCompPathFinder.h"

ZEMBString ZEMBAssemblyCompPathFinder::RuntimeRootText() const
{
    if (!m_runtimeRootPath.IsValid()) {
        return ZEMBString(u".\\");
    }
    return m_runtimeRootPath.GetPath();
}

ZEMBResult ZEMBAssemblyCompPathFinder::GetRelativeFilePath(ZEMBFilePath& out)
{
    if (m_absoluteRootPath.IsValid()) {
        return GetRelativePath(out);
    }
    return GetRelativePathAbsoluteRootPathMissing(out);
}

ZEMBResult ZEMBAssemblyCompPathFinder::GetRelativePath(ZEMBFilePath& out)
{
    const ZEMBString separator(u"\\");
    ZEMBString root = RuntimeRootText();
    ZEMBString name = m_componentPath.GetName();
    ZEMBString directory = m_componentPath.GetDirectory();
    ZEMBString absolute = m_absoluteRootPath.GetPath();

    // The stored directory is cut by the root's length alone, without
    // checking that it really lies below that root.
    ZEMBString tail = directory.substring(absolute.length() + 1);
    ZEMBString candidate = root + separator;
    if (tail.length() > 0) {
        candidate += tail + separator;
    }
    candidate += name;

    out = ZEMBFilePath(candidate, false);
    return out.DoesFileExist() ? ZEMB_S_OK : ZEMB_E_FAIL;
}

ZEMBResult ZEMBAssemblyCompPathFinder::GetRelativePathAbsoluteRootPathMissing(ZEMBFilePath& out)
{
    const char16_t backslash = u'\\';
    const ZEMBString separator(u"\\");
    const ZEMBString drive(u":");
    ZEMBResult result = ZEMB_E_FAIL;
    ZEMBString name = m_componentPath.GetName();
    ZEMBString directory = m_componentPath.GetDirectory();

    // A network share's first token is the server, which never stands for a
    // directory below the root.
    int lowest = 0;
    if (directory.charAt(0) == backslash) {
        directory = directory.substring(1, directory.length());
        if (directory.charAt(0) == backslash) {
            directory = directory.substring(1, directory.length());
            lowest = 1;
        }
    }

    ZEMBString root = RuntimeRootText();
    ZEMBStringTokenizer tokens(directory, backslash);
    ZEMBString tail;
    // Shortest tail first, so a file nearer to the runtime root wins.
    for (int i = tokens.GetTokenCount() - 1; i >= lowest; --i) {
        ZEMBString token;
        tokens.GetToken(i, token);
        if (token.lastIndexOf(drive, 0) != -1) {
            continue;
        }
        tail = tail.length() == 0 ? token : token + separator + tail;
        out = ZEMBFilePath(root + separator + tail + separator + name, false);
        if (out.DoesFileExist()) {
            result = ZEMB_S_OK;
            break;
        }
    }
    return result;
}
