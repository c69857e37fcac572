// Text of 16-bit (UTF-16) units, the framework's string. Copies share one
// immutable buffer, so a string is one pointer wide and can be moved by
// copying its bytes, which the raw arrays of the containers rely on.
// hashCode and compareToIgnoreCase fold case the same way (ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic), so strings equal ignoring case always
// hash alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ZEMBBaseExport.h"

class ZEMB_BASE_API ZEMBString
{
public:
    ZEMBString() : m_buffer(nullptr) {}
    // Zero-terminated 16-bit text; null gives the empty text.
    ZEMBString(const char16_t* text);
    ZEMBString(const char16_t* text, int length);
    explicit ZEMBString(char16_t unit);
    // The one-unit text of `unit` (":" for 58).
    explicit ZEMBString(int unit);
    // 8-bit text: UTF-8 without an encoding name (invalid bytes are read as
    // ISO 8859-1), or "US_ASCII", where each byte above 127 becomes "?".
    ZEMBString(const char* text, const char* encoding = nullptr);
    ZEMBString(const std::u16string& text);
    ZEMBString(const ZEMBString& other);
    ZEMBString(ZEMBString&& other) noexcept : m_buffer(other.m_buffer) { other.m_buffer = nullptr; }
    ~ZEMBString();

    ZEMBString& operator=(const ZEMBString& other);
    ZEMBString& operator=(ZEMBString&& other) noexcept;
    ZEMBString operator+(const ZEMBString& other) const;
    ZEMBString& operator+=(const ZEMBString& other);

    int length() const { return m_buffer != nullptr ? m_buffer->length : 0; }
    // The unit at `index`; 0 outside the text.
    char16_t charAt(int index) const { return index >= 0 && index < length() ? m_buffer->units[index] : 0; }
    bool equals(const ZEMBString& other) const;
    // Negative, 0 or positive as this text sorts before, equal to, after other.
    int compareTo(const ZEMBString& other) const;
    int compareToIgnoreCase(const ZEMBString& other) const;
    // Position of the first occurrence at or after `from`, -1 when absent.
    int indexOf(const ZEMBString& text, int from = 0) const;
    // Position of the last occurrence in the whole text, -1 when absent. The
    // second argument is accepted for the framework's signature and ignored.
    int lastIndexOf(const ZEMBString& text, int from = 0) const;
    bool startsWith(const ZEMBString& text) const;
    bool endsWith(const ZEMBString& text) const;
    // From `begin` to the end; empty at or past the end.
    ZEMBString substring(int begin) const;
    // From `begin` to `end`, end excluded; clamped to the text.
    ZEMBString substring(int begin, int end) const;
    // Every unit `from` replaced by `to`.
    ZEMBString replace(char16_t from, char16_t to) const;
    std::uint32_t hashCode() const;

    const char16_t* data() const { return m_buffer != nullptr ? m_buffer->units : u""; }
    std::u16string toUtf16() const;
    std::string toUtf8() const;

    // Simple case folding of one unit, the rule of hashCode and
    // compareToIgnoreCase.
    static char16_t foldCase(char16_t unit)
    {
        if (unit < 0x80) {
            return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
        }
        return foldCaseBeyondAscii(unit);
    }

private:
    static char16_t foldCaseBeyondAscii(char16_t unit);

    // Copies share one immutable buffer, freed with the last of them.
    struct Buffer {
        std::atomic<int> refs;
        int length;
        // Cached hashCode, computed once.
        std::atomic<std::uint32_t> hash;
        std::atomic<bool> hashValid;
        char16_t units[1];

        static Buffer* Make(int length);
    };
    explicit ZEMBString(Buffer* buffer) : m_buffer(buffer) {}
    Buffer* m_buffer;
};

// Decimal text of `value`.
ZEMB_BASE_API ZEMBString ZEMBStringFromInteger(int value);

// Splits a text at one separator unit. Adjacent separators give empty
// tokens; the empty text gives none.
class ZEMB_BASE_API ZEMBStringTokenizer
{
public:
    ZEMBStringTokenizer(const ZEMBString& text, char16_t separator);
    ~ZEMBStringTokenizer();
    ZEMBStringTokenizer(const ZEMBStringTokenizer&) = delete;
    ZEMBStringTokenizer& operator=(const ZEMBStringTokenizer&) = delete;

    int GetTokenCount() const;
    // False, with `token` unchanged, for an index out of range.
    bool GetToken(int index, ZEMBString& token) const;

private:
    ZEMBString m_text;
    int* m_starts;
    int m_count;
};

// An 8-bit copy of a text in which every unit outside ASCII becomes the
// replacement character. The flag is kept for the framework's signature.
class ZEMB_BASE_API ZEMBStringAsciiCharUtil
{
public:
    ZEMBStringAsciiCharUtil(const ZEMBString& text, bool flag, char replacement);
    operator const char*() const { return m_text.c_str(); }
    const char* c_str() const { return m_text.c_str(); }

private:
    std::string m_text;
};
