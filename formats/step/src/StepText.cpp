#include "StepText.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <charconv>

namespace
{

constexpr char16_t kReplacement = 0xFFFD;

// Gives -1 for a non-digit; the decoder relies on that both to recognise \X\hh and to find where a
// hex run ends.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void appendCodePoint(std::u16string& out, std::uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF && cp > 0xFFFF)) {
        out.push_back(kReplacement);
    } else if (cp >= 0x10000) {
        // Splits the 20 bits left after the subtraction into two surrogates: 0x1F600 becomes
        // 0xF600, giving 0xD83D and 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Upper half (0x80..0xFF) of Windows-1251.
constexpr std::array<char16_t, 128> kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

char16_t legacyByte(unsigned char b, const StepLegacyEncoding& enc)
{
    // Without the table a byte is its own code point, as in Latin-1. With it, 0xC0 is entry 0x40,
    // U+0410, and the unassigned 0x98 gives U+FFFD.
    if (b < 0x80 || !enc.usesWindows1251Table())
        return b;
    return kCp1251[b - 0x80];
}

// \S\ maps a byte into the part of ISO 8859 selected by the last \P?\.
// Only -1 (A) and -5 (E, Cyrillic) have their own tables here; other parts
// fall back to -1 so a name stays readable instead of failing.
char16_t isoByte(unsigned char b, char page)
{
    if (b < 0xA0 || page != 'E')
        return b;
    // This byte and the three tested below break the constant offset of the last line, so they
    // must be handled before it.
    if (b == 0xA0)
        return 0x00A0;
    if (b == 0xAD)
        return 0x00AD;
    if (b == 0xF0)
        return 0x2116;
    if (b == 0xFD)
        return 0x00A7;
    // The rest of the Cyrillic part lies at a fixed distance from Unicode: 0xB0 + 0x0360 is
    // U+0410.
    return static_cast<char16_t>(0x0360 + b);
}

// Length of the UTF-8 sequence starting at p, or 0 when it is not valid.
std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end, std::uint32_t& cp)
{
    // Reads the first byte unchecked, so p must be below end. The value in cp means something only
    // when the result is not 0.
    unsigned char c = p[0];
    std::size_t n = 0;
    // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else
        return 0;
    // A sequence cut off by the end of the string is invalid; this test must precede the loop that
    // reads the trail bytes.
    if (static_cast<std::size_t>(end - p) < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects what the bit pattern alone lets through: overlong three- and four-byte forms, values
    // above 0x10FFFF and encoded surrogates.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

} // namespace

// One bad sequence makes the whole string count as legacy text. Empty and pure ASCII input count
// as UTF-8.
bool stepBytesAreUtf8(std::string_view raw)
{
    auto p = reinterpret_cast<const unsigned char*>(raw.data());
    auto end = p + raw.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        std::size_t n = utf8Sequence(p, end, cp);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

namespace
{

// Hex run of \X2\ or \X4\. Some writers drop leading zeros (three digits per
// character); accept that when the run length shows it.
void appendHexRun(std::u16string& out, std::string_view hex, std::size_t width)
{
    // Six digits such as "410411" do not divide by four but do by three, so they read as U+0410
    // and U+0411. Twelve digits divide by both and stay four per character.
    if (hex.size() % width != 0 && width == 4 && hex.size() % 3 == 0)
        width = 3;
    for (std::size_t i = 0; i < hex.size(); i += width) {
        std::uint32_t cp = 0;
        // A short last group uses the digits it has. Callers must pass hex digits only, since a -1
        // from hexValue would set all the bits of cp.
        for (std::size_t k = i; k < i + width && k < hex.size(); ++k) {
            cp = (cp << 4) | static_cast<std::uint32_t>(hexValue(hex[k]));
        }
        appendCodePoint(out, cp);
    }
}

// Appends UTF-8 text that stepBytesAreUtf8 accepted.
void appendUtf8(std::u16string& out, std::string_view utf8)
{
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    auto end = p + utf8.size();
    while (p < end) {
        std::uint32_t cp = *p;
        std::size_t len = cp >= 0x80 ? utf8Sequence(p, end, cp) : 1;
        if (len == 0) {
            cp = kReplacement;
            len = 1;
        }
        appendCodePoint(out, cp);
        p += len;
    }
}

// The byte of the \X\hh escape at raw[i], or -1 when there is none.
int escapedByteAt(std::string_view raw, std::size_t i)
{
    if (i + 4 >= raw.size() || raw[i] != '\\' || raw[i + 1] != 'X' || raw[i + 2] != '\\')
        return -1;
    const int high = hexValue(raw[i + 3]);
    const int low = hexValue(raw[i + 4]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool convertsWhole(const StepLegacyEncoding::Converter& convert, const std::string& bytes, std::string& utf8)
{
    return convert(bytes, utf8) && stepBytesAreUtf8(utf8);
}

// Reads the run of \X\hh escapes starting at raw[i] as bytes of the code
// page and returns the index after it. A writer that escapes only the bytes
// of 0x80 and above leaves a trail byte in the ASCII range as it is, so a
// lead byte the code page cannot end takes the next plain character along.
std::size_t appendEscapedRun(std::u16string& out, std::string_view raw, std::size_t i,
                             const StepLegacyEncoding& encoding)
{
    const StepLegacyEncoding::Converter* convert = encoding.converter();
    std::string bytes;
    std::string utf8;
    for (;;) {
        const int byte = escapedByteAt(raw, i);
        if (byte >= 0) {
            bytes.push_back(static_cast<char>(byte));
            i += 5;
            continue;
        }
        if (convert == nullptr || i >= raw.size() || static_cast<unsigned char>(bytes.back()) < 0x80 ||
            convertsWhole(*convert, bytes, utf8)) {
            break;
        }
        const char c = raw[i];
        if (c == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') {
            bytes.push_back(c);
            i += 2;
        } else if (c > 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            bytes.push_back(c);
            ++i;
        } else {
            break;
        }
    }
    if (convert != nullptr && convertsWhole(*convert, bytes, utf8)) {
        appendUtf8(out, utf8);
        return i;
    }
    // Not text of that code page: the format's own reading.
    for (char b : bytes)
        out.push_back(convert != nullptr ? static_cast<unsigned char>(b)
                                         : legacyByte(static_cast<unsigned char>(b), encoding));
    return i;
}

} // namespace

bool stepHasEscapedHighBytes(std::string_view raw)
{
    for (std::size_t at = raw.find("\\X\\"); at != std::string_view::npos; at = raw.find("\\X\\", at + 1)) {
        if (escapedByteAt(raw, at) >= 0x80)
            return true;
    }
    return false;
}

std::string stepEscapedBytes(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    const std::size_t n = raw.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < n ? raw[k] : '\0'; };
    while (i < n) {
        const char c = raw[i];
        if (c == '\'' || (c == '\\' && at(i + 1) == '\\')) {
            out.push_back(c);
            i += at(i + 1) == c ? 2 : 1;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        const int byte = escapedByteAt(raw, i);
        if (byte >= 0) {
            out.push_back(static_cast<char>(byte));
            i += 5;
        } else if (at(i + 1) == 'X' && (at(i + 2) == '2' || at(i + 2) == '4') && at(i + 3) == '\\') {
            i += 4;
            while (i < n && hexValue(raw[i]) >= 0)
                ++i;
            if (at(i) == '\\' && at(i + 1) == 'X' && at(i + 2) == '0' && at(i + 3) == '\\')
                i += 4;
            out.push_back(' ');
        } else if (at(i + 1) == 'S' && at(i + 2) == '\\') {
            i += 4;
            out.push_back(' ');
        } else if ((at(i + 1) == 'P' || at(i + 1) == 'X') && at(i + 3) == '\\') {
            i += 4;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

const StepLegacyEncoding StepLegacyEncoding::Latin1{0, "latin-1"};
const StepLegacyEncoding StepLegacyEncoding::Windows1251{1, "windows-1251"};

StepLegacyEncoding StepLegacyEncoding::converting(std::string name, Converter converter)
{
    // The built-in name stays null here, because name() takes the name from the custom part
    // whenever there is one.
    StepLegacyEncoding encoding(0, nullptr);
    encoding.m_custom = std::make_shared<const Custom>(Custom{std::move(name), std::move(converter)});
    return encoding;
}

StepLegacyEncoding StepLegacyEncoding::withEscapes() const
{
    StepLegacyEncoding encoding = *this;
    encoding.m_escapes = true;
    return encoding;
}

const char* StepLegacyEncoding::name() const
{
    // For a converting encoding the pointer leads into the shared custom part, so it must not
    // outlive the last encoding that holds it.
    return m_custom ? m_custom->m_name.c_str() : m_name;
}

bool StepLegacyEncoding::operator==(const StepLegacyEncoding& other) const
{
    return m_table == other.m_table && m_custom == other.m_custom && m_escapes == other.m_escapes;
}

std::u16string decodeStepString(std::string_view raw, const StepLegacyEncoding& fallback)
{
    const bool rawUtf8 = stepBytesAreUtf8(raw);
    if (!rawUtf8) {
        // A multi-byte code page is converted as a whole: a trail byte may
        // look like a backslash, which only the code page can tell.
        if (const StepLegacyEncoding::Converter* convert = fallback.converter()) {
            std::string utf8;
            if ((*convert)(raw, utf8) && stepBytesAreUtf8(utf8))
                return decodeStepString(utf8, fallback);
        }
    }
    std::u16string out;
    out.reserve(raw.size());
    char page = 'A';
    const std::size_t n = raw.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < n ? raw[k] : '\0'; };
    while (i < n) {
        const char c = raw[i];
        if (c == '\'') {
            out.push_back(u'\'');
            i += at(i + 1) == '\'' ? 2 : 1;
            continue;
        }
        if (c == '\\') {
            const char d = at(i + 1);
            if (d == '\\') {
                out.push_back(u'\\');
                i += 2;
                continue;
            }
            if (d == 'S' && at(i + 2) == '\\' && i + 3 < n) {
                out.push_back(isoByte(static_cast<unsigned char>(raw[i + 3] | 0x80), page));
                i += 4;
                continue;
            }
            if (d == 'P' && at(i + 3) == '\\' && at(i + 2) >= 'A' && at(i + 2) <= 'I') {
                page = at(i + 2);
                i += 4;
                continue;
            }
            if (const int byte = escapedByteAt(raw, i); byte >= 0) {
                if (byte >= 0x80 && fallback.changesEscapes()) {
                    i = appendEscapedRun(out, raw, i, fallback);
                } else {
                    out.push_back(static_cast<char16_t>(byte));
                    i += 5;
                }
                continue;
            }
            if (d == 'X' && (at(i + 2) == '2' || at(i + 2) == '4') && at(i + 3) == '\\') {
                const std::size_t width = at(i + 2) == '2' ? 4 : 8;
                std::size_t k = i + 4;
                while (k < n && hexValue(raw[k]) >= 0)
                    ++k;
                appendHexRun(out, raw.substr(i + 4, k - (i + 4)), width);
                i = k;
                if (at(i) == '\\' && at(i + 1) == 'X' && at(i + 2) == '0' && at(i + 3) == '\\')
                    i += 4;
                continue;
            }
            if (d == 'X' && at(i + 2) == '0' && at(i + 3) == '\\') {
                i += 4; // stray end of an extended run
                continue;
            }
            out.push_back(u'\\');
            ++i;
            continue;
        }
        // A line end inside the quotes is where the writer wrapped a long
        // string; the exchange format does not count it as part of the text.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            std::uint32_t cp = 0;
            std::size_t len = rawUtf8 ? utf8Sequence(reinterpret_cast<const unsigned char*>(raw.data()) + i,
                                                     reinterpret_cast<const unsigned char*>(raw.data()) + n, cp)
                                      : 0;
            if (len > 0) {
                appendCodePoint(out, cp);
                i += len;
            } else {
                out.push_back(legacyByte(b, fallback));
                ++i;
            }
            continue;
        }
        out.push_back(static_cast<char16_t>(b));
        ++i;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the surrogate split: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The low half is then skipped so that it is not seen as a lone one.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // For example U+0416 becomes the bytes 0xD0 0x96.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string asciiToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

// Consecutive characters of one width share a run, so "a" followed by U+0416 gives
// 'a\X2\0416\X0\'. Control characters are also written in hex, which keeps line ends that the
// decoder would drop if they were raw.
std::string encodeStepString(std::u16string_view text)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    // 0: plain text, 2: inside \X2\, 4: inside \X4\.
    int run = 0;
    auto close = [&]() {
        if (run != 0)
            out.append("\\X0\\");
        run = 0;
    };
    auto hex = [&](std::uint32_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out.push_back(kHex[(value >> shift) & 15]);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x20 && c < 0x7F) {
            // The run must end before plain text, or a following letter or digit could be read as
            // part of the hex.
            close();
            if (c == u'\'')
                out.append("''");
            else if (c == u'\\')
                out.append("\\\\");
            else
                out.push_back(static_cast<char>(c));
            continue;
        }
        const bool pair =
            c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) {
            const std::uint32_t cp =
                0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
            if (run != 4) {
                close();
                out.append("\\X4\\");
                run = 4;
            }
            hex(cp, 8);
            continue;
        }
        if (run != 2) {
            close();
            out.append("\\X2\\");
            run = 2;
        }
        // A lone surrogate cannot be represented; the replacement character
        // keeps the rest of the name.
        hex(c >= 0xD800 && c <= 0xDFFF ? 0xFFFDu : c, 4);
    }
    close();
    out.push_back('\'');
    return out;
}

// Returns an empty string for infinities and NaN, so callers must handle that case.
std::string formatStepReal(double value)
{
    if (!std::isfinite(value))
        return {};
    // The shortest text that reads back to the same double, independent of
    // the locale: 0.1 stays "0.1" rather than "0.10000000000000001".
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, result.ptr);
    const auto exponent = out.find('e');
    if (exponent != std::string::npos)
        out[exponent] = 'E';
    const auto mantissaEnd = exponent == std::string::npos ? out.size() : exponent;
    // A STEP real needs a decimal point, and it belongs before the exponent: 5 becomes "5." and
    // 1e+30 becomes "1.E+30".
    if (out.find('.') == std::string::npos)
        out.insert(mantissaEnd, ".");
    return out;
}
