// A file path text under Windows rules on every platform, since stored
// component paths come from Windows machines: "\" and "/" both separate,
// "X:" starts a drive, two leading separators start a network share.
#pragma once

#include "ZEMBBaseExport.h"
#include "ZEMBString.h"

class ZEMB_BASE_API ZEMBFilePath
{
public:
    ZEMBFilePath() = default;
    // The flag is kept for the framework's signature; the text is stored as
    // given either way.
    ZEMBFilePath(const ZEMBString& text, bool flag = false);
    ZEMBFilePath(const ZEMBFilePath& other) = default;
    ZEMBFilePath& operator=(const ZEMBFilePath& other) = default;
    virtual ~ZEMBFilePath();

    virtual ZEMBString GetPath() const;
    // The last component: the text after the last separator (or after "X:").
    virtual ZEMBString GetName() const;
    // The text before the last component, without the separator that ends it.
    virtual ZEMBString GetDirectory() const;
    // The last component without its last extension (from its last ".").
    virtual ZEMBString GetNameWithoutLastExtension() const;
    // False for the empty path.
    virtual bool IsValid() const;
    // Asks the current file system (ZEMBFileSystem::Current).
    virtual bool DoesFileExist() const;
    // This path if it is absolute (drive, share or leading separator);
    // otherwise this path joined to the directory part of `base`, which is
    // the text of `base` up to and including its last separator.
    virtual ZEMBFilePath ResolveAgainst(const ZEMBFilePath& base) const;

    static bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }
    bool IsAbsolute() const;

private:
    // Position where the last component starts.
    int NameStart() const;
    ZEMBString m_path;
};
