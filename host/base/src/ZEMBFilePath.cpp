/*
 * Splits a path into directory and name and resolves relative paths, on the text alone except for
 * DoesFileExist, which asks the current file system. NameStart finds where the name begins, and
 * the other splitting methods build on it.
 */
#include "ZEMBFilePath.h"

#include "ZEMBFileSystem.h"

ZEMBFilePath::ZEMBFilePath(const ZEMBString& text, bool) : m_path(text)
{
}

ZEMBFilePath::~ZEMBFilePath() = default;

ZEMBString ZEMBFilePath::GetPath() const
{
    return m_path;
}

int ZEMBFilePath::NameStart() const
{
    for (int i = m_path.length() - 1; i >= 0; --i) {
        if (IsSeparator(m_path.charAt(i))) {
            return i + 1;
        }
    }
    // "C:name" is the file name relative to drive C.
    char16_t first = m_path.charAt(0);
    bool letter = (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z');
    if (letter && m_path.charAt(1) == u':') {
        return 2;
    }
    return 0;
}

ZEMBString ZEMBFilePath::GetName() const
{
    return m_path.substring(NameStart());
}

ZEMBString ZEMBFilePath::GetDirectory() const
{
    int start = NameStart();
    // The separator before the name is dropped, but "C:name" keeps its colon and gives "C:".
    if (start > 0 && IsSeparator(m_path.charAt(start - 1))) {
        return m_path.substring(0, start - 1);
    }
    return m_path.substring(0, start);
}

ZEMBString ZEMBFilePath::GetNameWithoutLastExtension() const
{
    ZEMBString name = GetName();
    int dot = name.lastIndexOf(ZEMBString(u"."), 0);
    return dot >= 0 ? name.substring(0, dot) : name;
}

bool ZEMBFilePath::IsValid() const
{
    return m_path.length() > 0;
}

bool ZEMBFilePath::DoesFileExist() const
{
    return ZEMBFileSystem::Current().FileExists(m_path);
}

// A drive prefix is enough, so "C:name" counts as absolute and ResolveAgainst returns it
// unchanged.
bool ZEMBFilePath::IsAbsolute() const
{
    char16_t first = m_path.charAt(0);
    if (IsSeparator(first)) {
        return true;
    }
    bool letter = (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z');
    return letter && m_path.charAt(1) == u':';
}

ZEMBFilePath ZEMBFilePath::ResolveAgainst(const ZEMBFilePath& base) const
{
    if (IsAbsolute() || !base.IsValid()) {
        return *this;
    }
    // `base` stands for a file whose name is replaced: "C:asm" and "bolt" give "C:bolt". A base
    // that ends in a separator is kept whole.
    int start = base.NameStart();
    return ZEMBFilePath(base.m_path.substring(0, start) + m_path);
}
