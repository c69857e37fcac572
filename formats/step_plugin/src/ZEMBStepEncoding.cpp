#include "ZEMBStepEncoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <memory>
#include <uchardet.h>

#include "ZEMBString.h"

namespace
{

// Names as users write them, and as iconv and uchardet know them.
struct KnownName {
    const char* m_name;
    const char* m_iconv;
};

constexpr KnownName kKnownNames[] = {
    {"utf-8", "UTF-8"},
    {"latin-1", "ISO-8859-1"},
    {"windows-1251", "WINDOWS-1251"},
    {"windows-1252", "WINDOWS-1252"},
    {"gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"shift_jis", "SHIFT_JIS"},
    {"euc-kr", "EUC-KR"},
    {"euc-jp", "EUC-JP"},
    {"big5", "BIG5"},
    {"koi8-r", "KOI8-R"},
    // Aliases, so that a report names the code page one way.
    {"cp1251", "WINDOWS-1251"},
    {"cp1252", "WINDOWS-1252"},
    {"latin1", "ISO-8859-1"},
    {"iso-8859-1", "ISO-8859-1"},
    {"utf8", "UTF-8"},
    {"sjis", "SHIFT_JIS"},
    {"shift-jis", "SHIFT_JIS"},
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The iconv name for the user's spelling of a name (any case); names not
// in the table pass through to iconv as they are.
std::string IconvName(const std::string& name)
{
    const std::string lower = Lower(name);
    for (const KnownName& known : kKnownNames) {
        if (lower == known.m_name) {
            return known.m_iconv;
        }
    }
    return name;
}

std::string ReportedName(const std::string& iconvName)
{
    const std::string lower = Lower(iconvName);
    for (const KnownName& known : kKnownNames) {
        if (lower == Lower(known.m_iconv)) {
            return known.m_name;
        }
    }
    return lower;
}

bool IconvKnows(const std::string& iconvName)
{
    iconv_t cd = iconv_open("UTF-8", iconvName.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(cd);
    return true;
}

// Converts one literal with a descriptor of its own: literals may be
// decoded on several threads at once.
bool Convert(const std::string& iconvName, std::string_view raw, std::string& utf8)
{
    iconv_t cd = iconv_open("UTF-8", iconvName.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string in(raw);
    utf8.assign(raw.size() * 4 + 16, '\0');
    char* inPointer = in.data();
    std::size_t inLeft = in.size();
    char* outPointer = utf8.data();
    std::size_t outLeft = utf8.size();
    const bool ok = iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<std::size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &outPointer, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    utf8.resize(utf8.size() - outLeft);
    return ok && inLeft == 0;
}

StepLegacyEncoding EncodingFor(const std::string& iconvName)
{
    const std::string reported = ReportedName(iconvName);
    if (reported == "utf-8") {
        // Raw bytes that are not UTF-8 are read as ISO 8859-1 (the
        // converter refuses them); \X\hh runs, where asked, as UTF-8.
        return StepLegacyEncoding::converting(reported, [](std::string_view raw, std::string& utf8) {
            utf8.assign(raw);
            return stepBytesAreUtf8(raw);
        });
    }
    if (reported == "latin-1") {
        // Bytes that are not UTF-8 are read as ISO 8859-1 either way.
        return StepLegacyEncoding::Latin1;
    }
    if (reported == "windows-1251") {
        return StepLegacyEncoding::Windows1251;
    }
    return StepLegacyEncoding::converting(
        reported, [iconvName](std::string_view raw, std::string& utf8) { return Convert(iconvName, raw, utf8); });
}

// uchardet's guess for the sample, as an iconv name; empty when it has none.
std::string Detect(const std::string& strings)
{
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), strings.data(), strings.size()) != 0) {
        return std::string();
    }
    uchardet_data_end(detector.get());
    const char* charset = uchardet_get_charset(detector.get());
    std::string name = charset != nullptr ? charset : "";
    if (name == "ASCII" || !IconvKnows(name)) {
        return std::string();
    }
    return name;
}

// Characters that names in CAD files are made of: letters of the scripts
// those code pages serve, and a few signs. A decoding that gives anything
// else (box drawing, Greek from GBK bytes, half-width kana from GBK bytes)
// is taken for a wrong guess.
bool NameCharacter(std::uint32_t cp)
{
    return (cp >= 0x00C0 && cp <= 0x024F && cp != 0x00D7 && cp != 0x00F7) || cp == 0x00B0 || cp == 0x00B1 ||
           cp == 0x00B5 || cp == 0x00A0 || (cp >= 0x0400 && cp <= 0x045F) || cp == 0x2116 ||
           (cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xFF01 && cp <= 0xFF5E) || cp == 0x2013 || cp == 0x2014 || cp == 0x00D8 || cp == 0x00F8;
}

bool Plausible(const std::string& strings, const std::string& iconvName)
{
    std::string utf8;
    if (!Convert(iconvName, strings, utf8)) {
        return false;
    }
    std::u16string text = ZEMBString(utf8.c_str()).toUtf16();
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00u);
        }
        if (cp >= 0x80 && !NameCharacter(cp)) {
            return false;
        }
    }
    return true;
}

// The code page of the sample, as an iconv name: uchardet's guess when
// the names it gives are plausible (it is weak on the few short names of a
// small assembly), else the first plausible one of the code pages CAD
// files are met in. Shift_JIS is tried before GB18030: Japanese bytes are
// valid GB18030 as well, while Chinese bytes are not plausible Shift_JIS.
std::string Choose(const std::string& strings)
{
    const std::string detected = Detect(strings);
    if (!detected.empty() && Plausible(strings, detected)) {
        return detected;
    }
    for (const char* candidate : {"WINDOWS-1251", "SHIFT_JIS", "GB18030", "EUC-KR", "BIG5", "WINDOWS-1252"}) {
        if (Plausible(strings, candidate)) {
            return candidate;
        }
    }
    return detected;
}

bool Letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether bytes read as ISO 8859-1 look like names written in it: accented
// letters stand alone or in pairs inside words of ASCII letters (Dräger,
// Müßig, § 4.1), while the bytes of another code page come in runs (ËÜÌå,
// Äåò) or as C1 controls, which are no text at all.
bool LooksLikeLatin1(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && data[end] >= 0x80) {
            if (data[end] < 0xA0) {
                return false;
            }
            ++end;
        }
        const auto letter = [](unsigned char c) { return c >= 0xC0 && c != 0xD7 && c != 0xF7; };
        if (end - i >= 3) {
            return false;
        }
        if (end - i == 2 && (!letter(data[i]) || !letter(data[i + 1]) ||
                             !((i > 0 && Letter(data[i - 1])) || (end < n && Letter(data[end]))))) {
            return false;
        }
        i = end;
    }
    return true;
}

// The code page the \X\hh runs of the sample read as, as a reported name,
// when they do not look like ISO 8859-1; empty otherwise.
std::string DetectEscapes(const StepEncodingSample& sample)
{
    if (!sample.m_escapedHighBytes) {
        return std::string();
    }
    std::string bytes;
    std::size_t from = 0;
    while (from < sample.m_escapedStrings.size()) {
        std::size_t end = sample.m_escapedStrings.find('\n', from);
        if (end == std::string::npos) {
            end = sample.m_escapedStrings.size();
        }
        bytes += stepEscapedBytes(std::string_view(sample.m_escapedStrings).substr(from, end - from));
        bytes.push_back('\n');
        from = end + 1;
    }
    if (LooksLikeLatin1(bytes)) {
        return std::string();
    }
    if (stepBytesAreUtf8(bytes) && Plausible(bytes, "UTF-8")) {
        return "utf-8";
    }
    const std::string chosen = Choose(bytes);
    return !chosen.empty() && Plausible(bytes, chosen) ? ReportedName(chosen) : std::string();
}

} // namespace

bool ZEMBStepEncodingChooserFor(const std::string& name, ZEMBStepEncodingChooser& chooser, std::string& error,
                                bool escapesToo)
{
    if (Lower(name) == "auto") {
        chooser = [](const StepEncodingSample& sample) {
            if (!sample.m_highBytes || sample.m_utf8) {
                return StepLegacyEncoding::Latin1;
            }
            const std::string detected = Choose(sample.m_strings);
            // Nothing recognisable: ISO 8859-1, the format's own default,
            // keeps every byte as a character.
            return detected.empty() ? StepLegacyEncoding::Latin1 : EncodingFor(detected);
        };
        return true;
    }
    const std::string iconvName = IconvName(name);
    if (name.empty() || !IconvKnows(iconvName)) {
        error = "unknown --encoding '" + name +
                "' (auto, utf-8, latin-1, windows-1251, gbk, shift_jis, ... or a name iconv knows)";
        return false;
    }
    StepLegacyEncoding encoding = EncodingFor(iconvName);
    if (escapesToo) {
        encoding = encoding.withEscapes();
    }
    chooser = [encoding](const StepEncodingSample&) { return encoding; };
    return true;
}

bool ZEMBStepEncodingKnown(const std::string& name, std::string& error)
{
    ZEMBStepEncodingChooser chooser;
    return ZEMBStepEncodingChooserFor(name, chooser, error);
}

std::string ZEMBStepEncodingReported(const StepEncodingSample& sample, const StepLegacyEncoding& used)
{
    if (!sample.m_highBytes || sample.m_utf8) {
        return std::string();
    }
    // Raw bytes that are not UTF-8 cannot be read as UTF-8.
    return std::string(used.name()) == "utf-8" ? StepLegacyEncoding::Latin1.name() : used.name();
}

std::string ZEMBStepEscapesReported(const StepEncodingSample& sample, const StepLegacyEncoding& used)
{
    if (!sample.m_escapedHighBytes) {
        return std::string();
    }
    return used.readsEscapes() ? used.name() : StepLegacyEncoding::Latin1.name();
}

std::string ZEMBStepEscapesDetected(const StepEncodingSample& sample, const StepLegacyEncoding& used)
{
    if (used.readsEscapes()) {
        return std::string();
    }
    const std::string detected = DetectEscapes(sample);
    return detected == StepLegacyEncoding::Latin1.name() ? std::string() : detected;
}
