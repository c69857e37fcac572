#include "ZEMBDefaultAssemblyImporter.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "ZEMBFile.h"
#include "ZEMBLog.h"

namespace
{

// Characters Windows refuses in a file name, or that make the name mean
// something else: ":" starts a drive-relative path or an alternate stream.
// The line and paragraph separators and the bidirectional controls are
// refused too: a listing or a terminal would show the name broken or
// reordered ("Bolt\u202Eexe.stp" shows as "Boltpts.exe").
bool IsForbiddenInName(char16_t unit)
{
    switch (unit) {
    case u':':
    case u'<':
    case u'>':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
    case 0x7F:
    case 0x061C:
    case 0x200E:
    case 0x200F: return true;
    default: return unit < 0x20 || (unit >= 0x2028 && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
    }
}

bool IsDotOrSpace(char16_t unit)
{
    return unit == u'.' || unit == u' ';
}

char16_t AsciiUpper(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

bool IsDeviceDigit(char16_t unit)
{
    // Windows also reserves COM and LPT with the superscript digits 1 to 3.
    return (unit >= u'1' && unit <= u'9') || unit == u'\u00B9' || unit == u'\u00B2' || unit == u'\u00B3';
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 open devices whatever
// extension follows them, and Windows drops spaces before that extension.
// The stem is the text before the first dot.
bool IsReservedDeviceStem(const std::u16string& name, std::size_t stemEnd)
{
    std::size_t end = stemEnd;
    while (end > 0 && name[end - 1] == u' ') {
        --end;
    }
    std::u16string stem;
    for (std::size_t i = 0; i < end; ++i) {
        stem.push_back(AsciiUpper(name[i]));
    }
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") {
        return true;
    }
    return stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0) &&
           IsDeviceDigit(stem[3]);
}

// A name that stays one file name in the directory it is resolved against:
// "." and ".." would name the directory or its parent, and Windows drops
// trailing dots and spaces, so "Bolt." would overwrite "Bolt".
ZEMBString SafeFileName(const ZEMBString& name)
{
    std::u16string text = name.toUtf16();
    bool onlyDotsAndSpaces = true;
    for (char16_t& unit : text) {
        if (IsForbiddenInName(unit)) {
            unit = u'_';
        }
        onlyDotsAndSpaces = onlyDotsAndSpaces && IsDotOrSpace(unit);
    }
    if (onlyDotsAndSpaces) {
        for (char16_t& unit : text) {
            unit = u'_';
        }
    }
    for (std::size_t i = text.size(); i > 0 && IsDotOrSpace(text[i - 1]); --i) {
        text[i - 1] = u'_';
    }
    // The mark goes on the stem: "CON.prt_" would still open the device.
    std::size_t stemEnd = std::min(text.find(u'.'), text.size());
    if (IsReservedDeviceStem(text, stemEnd)) {
        text.insert(stemEnd, 1, u'_');
    }
    return ZEMBString(text);
}

} // namespace

ZEMBResult ZEMBDefaultAssemblyImporter::GetPartSavePath(ZEMBAssemblyExporter& exporter,
                                                        const ZEMBIdentifier& definition, ZEMBFilePath& savePath,
                                                        bool unicodeAllowed)
{
    ZEMBDocument* document = GetDocument();
    if (document == nullptr) {
        return ZEMB_E_NO_DOCUMENT;
    }

    ZEMBResult result = ZEMB_S_OK;
    ZEMBString name;
    ZEMBString storageName;
    result = exporter.GetDefinitionStorageName(definition, storageName);
    if (result == ZEMB_S_OK) {
        name = ZEMBFilePath(storageName, false).GetNameWithoutLastExtension();
    } else {
        result = exporter.GetDefinitionName(definition, name);
    }

    ZEMBFileHandle file;
    document->GetFileHandle(file);
    ZEMBFilePath assemblyFile;
    if (file.IsValid()) {
        ZEMBFilePath filePath;
        result &= file->GetFilePath(filePath);
        assemblyFile = ZEMBFilePath(filePath.GetPath(), false);
    }
    ZEMBString assemblyName = assemblyFile.GetNameWithoutLastExtension();

    // Parts that a format keeps outside any named definition; qualified, so
    // that the free parts of two assemblies written side by side differ.
    if (name.compareTo(ZEMBString(u"FreeParts")) == 0) {
        name = assemblyName + ZEMBString(u"-") + ZEMBString(u"FreeParts");
    }

    if (name.length() == 0) {
        std::int32_t number = m_unnamedPartCounter;
        m_unnamedPartCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
        char suffix[16] = {};
        std::snprintf(suffix, sizeof(suffix), "-prt%d", number);
        name = assemblyName + ZEMBString(suffix);
    }

    name = name.replace(u'\\', u'_').replace(u'/', u'_');
    name = SafeFileName(name);

    if (!unicodeAllowed) {
        ZEMBStringAsciiCharUtil ascii(name, true, '_');
        ZEMBString asciiName(ascii.c_str(), "US_ASCII");
        if (!asciiName.equals(name)) {
            ZEMBWarning::Printf("Target document file name changed from Unicode to Ascii by replacing Unicode "
                                "characters with _.");
            name = asciiName;
        }
    }

    ZEMBFilePath candidate = ZEMBFilePath(name, true).ResolveAgainst(assemblyFile);

    if (m_usedSavePaths.Find(candidate) != -1) {
        // Paths are never removed from the set, so every number up to the
        // last one handed out for this text is still taken: trying again
        // from there gives the same path as trying from 1, without walking
        // the whole run again for each further part of the same name.
        ZEMBString taken = candidate.GetPath();
        int slot = m_lastSuffixOfTakenPath.Find(taken);
        int number = slot != -1 ? m_lastSuffixOfTakenPath.m_values[slot] : 0;
        ZEMBFilePath trial;
        do {
            ++number;
            trial = ZEMBFilePath(taken + ZEMBString(u"_") + ZEMBStringFromInteger(number), false);
        } while (m_usedSavePaths.Find(trial) != -1);
        if (slot != -1) {
            m_lastSuffixOfTakenPath.m_values[slot] = number;
        } else {
            m_lastSuffixOfTakenPath.Add(taken, number);
        }
        candidate = trial;
    }

    savePath = candidate;
    m_usedSavePaths.Add(candidate);
    return result;
}
