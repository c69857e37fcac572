// Decoding of STEP string literals to UTF-16 and small conversions.
// Used by StepValue when a caller asks for the text of a string
// parameter; the indexer never decodes strings itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// How raw 8-bit bytes in a string are read when they are not valid UTF-8:
// through a table of the reader's own (ISO 8859-1, Windows-1251), or
// through a converter that turns the whole literal into UTF-8, which a
// multi-byte code page (GBK, Shift_JIS) needs. Copies share the converter.
// The format says \X\hh escapes are ISO 8859-1 whatever the file's code
// page; some writers escape the bytes of their own code page that way, and
// an encoding made withEscapes() reads those bytes in it too.
class StepLegacyEncoding
{
public:
    // Converts the bytes of one literal, directives still in place, to
    // UTF-8; false when they are not text of that code page.
    using Converter = std::function<bool(std::string_view raw, std::string& utf8)>;

    static const StepLegacyEncoding Latin1;      // ISO 8859-1, the default of the exchange format
    static const StepLegacyEncoding Windows1251; // Cyrillic files from some exporters

    static StepLegacyEncoding converting(std::string name, Converter converter);
    // This encoding, also applied to the bytes of \X\hh runs.
    StepLegacyEncoding withEscapes() const;

    // "latin-1", "windows-1251" or the name given to converting().
    const char* name() const;
    bool operator==(const StepLegacyEncoding& other) const;
    bool operator!=(const StepLegacyEncoding& other) const { return !(*this == other); }

    // True when the caller named this code page for \X\hh runs as well;
    // false for the format's reading of them (ISO 8859-1).
    bool readsEscapes() const { return m_escapes; }
    // True when \X\hh runs decode otherwise than as ISO 8859-1.
    bool changesEscapes() const { return m_escapes && (m_table != 0 || m_custom); }

    // For the decoder.
    bool usesWindows1251Table() const { return m_table == 1; }
    const Converter* converter() const { return m_custom ? &m_custom->m_convert : nullptr; }

private:
    struct Custom {
        std::string m_name;
        Converter m_convert;
    };
    constexpr StepLegacyEncoding(int table, const char* name) : m_table(table), m_name(name) {}

    int m_table;
    const char* m_name;
    bool m_escapes = false;
    std::shared_ptr<const Custom> m_custom;
};

// True when every byte of 0x80 and above belongs to a valid UTF-8 sequence.
bool stepBytesAreUtf8(std::string_view bytes);

// True when raw (a literal's text) holds a \X\hh escape of a byte of 0x80
// or above.
bool stepHasEscapedHighBytes(std::string_view raw);
// The bytes raw spells, for telling which code page its \X\hh runs are
// in: every \X\hh as its byte, '' and \\ as one character, the other
// directives and line ends as a space.
std::string stepEscapedBytes(std::string_view raw);

// raw: the characters between the quotes, exactly as in the file
// (doubled quotes and backslash directives still in place).
std::u16string decodeStepString(std::string_view raw, const StepLegacyEncoding& fallback = StepLegacyEncoding::Latin1);

std::string utf16ToUtf8(std::u16string_view text);
std::u16string asciiToUtf16(std::string_view text);

// A STEP string literal, quotes included, for writers: quotes and
// backslashes doubled, characters outside printable ASCII as \X2\ (\X4\ for
// characters beyond the 16-bit range).
std::string encodeStepString(std::u16string_view text);
// A real that reads back to the same double, always with the '.' the
// format requires ("1.", "0.5", "1.5E-07"). Empty for NaN and infinities,
// which the format cannot hold.
std::string formatStepReal(double value);
