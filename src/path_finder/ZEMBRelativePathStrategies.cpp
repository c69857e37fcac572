#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBPathFinderBudget.h"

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
    ZEMBString candidateDirectory = root + separator;
    if (tail.length() > 0) {
        candidateDirectory += tail + separator;
    }
    const int length = candidateDirectory.length() + name.length();
    if (length > ZEMB_COMP_PATH_MAX_CANDIDATE_LENGTH || !ZEMBPathFinderBudget::Spend(length)) {
        out = ZEMBFilePath(candidateDirectory + name, false);
        return ZEMB_E_FAIL;
    }
    return RelativeCandidateExists(candidateDirectory, name, out) ? ZEMB_S_OK : ZEMB_E_FAIL;
}

bool ZEMBAssemblyCompPathFinder::RelativeCandidateExists(const ZEMBString& directory, const ZEMBString& name,
                                                         ZEMBFilePath& out)
{
    out = ZEMBFilePath(directory + name, false);
    if (!m_listRelativeCandidates || !m_useDirReader) {
        return out.DoesFileExist();
    }
    // The listing key of a directory is its text with one backslash at the
    // end, as the runtime-root lookup builds it: a root given with its own
    // backslash must not make a second key, and a second read, of the same
    // directory.
    ZEMBString key = directory;
    const char16_t* units = key.data();
    int end = key.length();
    while (end >= 2 && units[end - 1] == u'\\' && units[end - 2] == u'\\') {
        --end;
    }
    if (end != key.length()) {
        key = key.substring(0, end);
    }
    return static_cast<long>(GetRuntimeRootFilePathFromDirectory(key, name, out)) == ZEMB_S_OK;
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
    // Every further candidate holds this one: once one is too long to be
    // opened, the rest are too, and the walk ends before copying them.
    const int fixedLength = root.length() + 2 + name.length();
    // Shortest tail first, so a file nearer to the runtime root wins.
    for (int i = tokens.GetTokenCount() - 1; i >= lowest; --i) {
        ZEMBString token;
        tokens.GetToken(i, token);
        if (token.lastIndexOf(drive, 0) != -1) {
            continue;
        }
        const int tailLength = tail.length() == 0 ? token.length() : token.length() + 1 + tail.length();
        if (fixedLength + tailLength > ZEMB_COMP_PATH_MAX_CANDIDATE_LENGTH ||
            !ZEMBPathFinderBudget::Spend(fixedLength + tailLength)) {
            break;
        }
        tail = tail.length() == 0 ? token : token + separator + tail;
        if (RelativeCandidateExists(root + separator + tail + separator, name, out)) {
            result = ZEMB_S_OK;
            break;
        }
    }
    return result;
}
