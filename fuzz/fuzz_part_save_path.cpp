// Hands random definition and storage names to one default importer and
// checks every save path it gives out.
//
// Input: lines (see FuzzLines). Line 1 picks the target assembly file: 'p'
// first gives /srv/out/engine.asm, anything else C:\out\engine.asm. Every
// further line asks for one save path: the low three bits of its first
// unit are flags ("0" to "7" in a seed; bit 0: the name is the storage
// name, else the definition name; bit 1: ASCII names only; bit 2: the name
// query fails), the rest is the name.
//
// Checked on every path: it lies directly in the assembly's directory; its
// name is not empty, not made only of dots and spaces, holds no separator,
// none of :<>"|?* and no control character, ends in neither a dot nor a
// space, has no reserved device name as its stem and, when ASCII was asked
// for, only ASCII units; and no two paths are equal ignoring case.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "ZEMBDefaultAssemblyExporter.h"
#include "ZEMBDefaultAssemblyImporter.h"
#include "ZEMBLog.h"

namespace
{

constexpr std::size_t kMaxInput = 16384;
constexpr int kMaxNames = 512;

// Answers the two name questions from the input; nothing else is asked.
class NameExporter : public ZEMBDefaultAssemblyExporter
{
public:
    explicit NameExporter(ZEMBDocument& document) : ZEMBDefaultAssemblyExporter(document) {}

    std::u16string m_name;
    bool m_isStorageName = false;
    bool m_fails = false;

    ZEMBResult GetDefinitionStorageName(const ZEMBIdentifier&, ZEMBString& name) override
    {
        if (!m_isStorageName || m_fails) {
            return ZEMB_E_NOT_IMPLEMENTED;
        }
        name = ZEMBString(m_name);
        return ZEMB_S_OK;
    }
    ZEMBResult GetDefinitionName(const ZEMBIdentifier&, ZEMBString& name) override
    {
        if (m_fails) {
            return ZEMB_E_FAIL;
        }
        name = ZEMBString(m_name);
        return ZEMB_S_OK;
    }

    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override { return ZEMB_E_FAIL; }
};

// Keeps the importer's warnings off standard error.
class QuietLog : public ZEMBLogSink
{
public:
    QuietLog() : m_previous(ZEMBLog::SetSink(this)) {}
    ~QuietLog() override { ZEMBLog::SetSink(m_previous); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
    void Write(Level, const std::string&) override {}

private:
    ZEMBLogSink* m_previous;
};

char16_t AsciiUpper(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool IsDevice(const std::u16string& name)
{
    std::u16string stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') {
        stem.pop_back();
    }
    for (char16_t& unit : stem) {
        unit = AsciiUpper(unit);
    }
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") {
        return true;
    }
    if (stem.size() != 4 || (stem.compare(0, 3, u"COM") != 0 && stem.compare(0, 3, u"LPT") != 0)) {
        return false;
    }
    char16_t digit = stem[3];
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

void CheckName(const std::u16string& name, bool asciiOnly, const std::string& shown)
{
    FUZZ_CHECK(!name.empty(), "empty name: " + shown);
    bool onlyDotsAndSpaces = true;
    for (char16_t unit : name) {
        FUZZ_CHECK(unit >= 0x20 && unit != 0x7F, "control character: " + shown);
        FUZZ_CHECK(std::u16string(u"\\/:<>\"|?*").find(unit) == std::u16string::npos, "refused character: " + shown);
        FUZZ_CHECK(!asciiOnly || unit < 0x80, "non-ASCII unit in an ASCII name: " + shown);
        onlyDotsAndSpaces = onlyDotsAndSpaces && (unit == u'.' || unit == u' ');
    }
    FUZZ_CHECK(!onlyDotsAndSpaces, "name of dots and spaces: " + shown);
    FUZZ_CHECK(name.back() != u'.' && name.back() != u' ', "trailing dot or space: " + shown);
    FUZZ_CHECK(!IsDevice(name), "device name: " + shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput) {
        return -1;
    }
    FuzzLines lines(data, size);
    std::u16string header;
    lines.Next(header);
    const bool posix = !header.empty() && header[0] == u'p';
    const ZEMBFilePath assemblyFile(ZEMBString(posix ? u"/srv/out/engine.asm" : u"C:\\out\\engine.asm"));
    const ZEMBString directory = assemblyFile.GetDirectory();

    QuietLog quiet;
    ZEMBDocument source(ZEMBString(u"STEP"));
    ZEMBDocument target(ZEMBString(u"ASM"));
    target.SetFilePath(assemblyFile);
    NameExporter exporter(source);
    ZEMBDefaultAssemblyImporter importer(target);
    std::set<std::u16string> handedOut;
    std::u16string line;
    for (int n = 0; n < kMaxNames && lines.Next(line); ++n) {
        const unsigned flags = line.empty() ? 0u : static_cast<unsigned>(line[0] & 7u);
        exporter.m_name = line.empty() ? std::u16string() : line.substr(1);
        exporter.m_isStorageName = (flags & 1u) != 0;
        exporter.m_fails = (flags & 4u) != 0;
        const bool asciiOnly = (flags & 2u) != 0;

        ZEMBFilePath savePath;
        importer.GetPartSavePath(exporter, ZEMBIdentifier(static_cast<std::uint64_t>(n + 1)), savePath, !asciiOnly);
        const std::string shown = FuzzShow(savePath.GetPath()) + " for " + FuzzShow(exporter.m_name);

        ZEMBFilePath path(savePath.GetPath());
        FUZZ_CHECK(path.GetDirectory().equals(directory), "outside the assembly's directory: " + shown);
        FUZZ_CHECK(path.GetPath().equals(directory + ZEMBString(posix ? u"/" : u"\\") + path.GetName()),
                   "not directly in the assembly's directory: " + shown);
        CheckName(path.GetName().toUtf16(), asciiOnly, shown);

        std::u16string folded = savePath.GetPath().toUtf16();
        for (char16_t& unit : folded) {
            unit = ZEMBString::foldCase(unit);
        }
        FUZZ_CHECK(handedOut.insert(folded).second, "handed out twice ignoring case: " + shown);
    }
    return 0;
}
