/*
 * Implements the shared UTF-16 text, its conversions to and from 8-bit text, its case folding, and
 * the tokenizer and ASCII copy built on it. Constructors and editing operations either share a
 * buffer or fill a new one before any other string can see it; after that the units stay fixed. A
 * null buffer stands for the empty text, so no buffer of length 0 is made here, and length and
 * data hide the difference from the other methods.
 */
#include "ZEMBString.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

ZEMBString::Buffer* ZEMBString::Buffer::Make(int length)
{
    // Buffer already contains one unit, which makes room for the terminating zero beyond the
    // `length` units added here.
    std::size_t bytes = sizeof(Buffer) + sizeof(char16_t) * static_cast<std::size_t>(length);
    void* memory = std::malloc(bytes);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    Buffer* buffer = new (memory) Buffer;
    // This first reference belongs to the string that takes the buffer. The units before the
    // terminator are left for the caller to fill.
    buffer->refs.store(1, std::memory_order_relaxed);
    buffer->length = length;
    buffer->hash.store(0, std::memory_order_relaxed);
    buffer->hashValid.store(false, std::memory_order_relaxed);
    buffer->units[length] = 0;
    return buffer;
}

namespace
{

int Length16(const char16_t* text)
{
    int n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

} // namespace

ZEMBString::ZEMBString(const char16_t* text) : ZEMBString(text, text != nullptr ? Length16(text) : 0)
{
}

ZEMBString::ZEMBString(const char16_t* text, int length) : m_buffer(nullptr)
{
    // Exactly `length` units are taken, zeros among them included. A null text or a length of 0 or
    // less leaves the text empty.
    if (text != nullptr && length > 0) {
        m_buffer = Buffer::Make(length);
        std::memcpy(m_buffer->units, text, sizeof(char16_t) * static_cast<std::size_t>(length));
    }
}

ZEMBString::ZEMBString(char16_t unit) : ZEMBString(&unit, 1)
{
}

// Only the low 16 bits count: 65601 gives the same text as 65.
ZEMBString::ZEMBString(int unit) : ZEMBString(static_cast<char16_t>(unit))
{
}

ZEMBString::ZEMBString(const std::u16string& text) : ZEMBString(text.data(), static_cast<int>(text.size()))
{
}

namespace
{

// Decodes UTF-8; a byte that does not start a well-formed sequence is taken
// as one ISO 8859-1 character, so no input is ever rejected or lost.
std::u16string DecodeUtf8(const unsigned char* s, std::size_t n)
{
    std::u16string out;
    // No input byte yields more than one unit, so this is enough; four bytes become at most four
    // units.
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The lead byte decides how many bytes follow, supplies the top bits of the code point,
        // and sets the smallest value that justifies this length.
        int extra = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1Fu;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0Fu;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07u;
            min = 0x10000;
        } else {
            // Continuation bytes without a lead byte and bytes from 0xF8 up end here.
            out.push_back(c);
            ++i;
            continue;
        }
        // Rejects a sequence cut off by the end of the text before the absent bytes are read. For
        // E2 82 AC, `cp` goes from 2 through 0x82 to 0x20AC.
        bool ok = i + static_cast<std::size_t>(extra) < n;
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char t = s[i + static_cast<std::size_t>(k)];
            if ((t & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (t & 0x3Fu);
            }
        }
        // Besides broken sequences this rejects overlong forms, such as C0 80 with the value 0
        // below its minimum of 0x80, values beyond Unicode, and encoded surrogates. Only the lead
        // byte is consumed, so decoding resumes at the very next byte.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(c);
            ++i;
            continue;
        }
        // Code points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // which splits into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

} // namespace

ZEMBString::ZEMBString(const char* text, const char* encoding) : m_buffer(nullptr)
{
    if (text == nullptr || *text == 0) {
        return;
    }
    std::size_t n = std::strlen(text);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // The only encoding name that is looked at; any other is ignored and the text decoded as
    // UTF-8.
    if (encoding != nullptr && std::strcmp(encoding, "US_ASCII") == 0) {
        m_buffer = Buffer::Make(static_cast<int>(n));
        for (std::size_t i = 0; i < n; ++i) {
            m_buffer->units[i] = bytes[i] < 0x80 ? bytes[i] : u'?';
        }
        return;
    }
    std::u16string decoded = DecodeUtf8(bytes, n);
    *this = ZEMBString(decoded);
}

ZEMBString::ZEMBString(const ZEMBString& other) : m_buffer(other.m_buffer)
{
    if (m_buffer != nullptr) {
        // Relaxed order is enough, because `other` keeps the buffer alive while the new reference
        // is added.
        m_buffer->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

ZEMBString::~ZEMBString()
{
    // fetch_sub returns the count before the change, so 1 means this was the last owner. The
    // acquire and release order makes sure that other threads are done with the buffer before it
    // is freed. It was built by placement new in malloc memory, hence the explicit destructor call
    // and free.
    if (m_buffer != nullptr && m_buffer->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_buffer->~Buffer();
        std::free(m_buffer);
    }
}

ZEMBString& ZEMBString::operator=(const ZEMBString& other)
{
    // `copy` takes its reference first and, after the swap, releases the old buffer on leaving the
    // block. Strings that already share a buffer need no change.
    if (m_buffer != other.m_buffer) {
        ZEMBString copy(other);
        std::swap(m_buffer, copy.m_buffer);
    }
    return *this;
}

ZEMBString& ZEMBString::operator=(ZEMBString&& other) noexcept
{
    // The old buffer passes to `other` and lives until that string is destroyed or assigned again.
    // Moving a string onto itself changes nothing.
    std::swap(m_buffer, other.m_buffer);
    return *this;
}

ZEMBString ZEMBString::operator+(const ZEMBString& other) const
{
    int a = length();
    int b = other.length();
    // Joining with an empty text shares the existing buffer and allocates nothing.
    if (b == 0) {
        return *this;
    }
    if (a == 0) {
        return other;
    }
    Buffer* buffer = Buffer::Make(a + b);
    std::memcpy(buffer->units, data(), sizeof(char16_t) * static_cast<std::size_t>(a));
    std::memcpy(buffer->units + a, other.data(), sizeof(char16_t) * static_cast<std::size_t>(b));
    return ZEMBString(buffer);
}

ZEMBString& ZEMBString::operator+=(const ZEMBString& other)
{
    *this = *this + other;
    return *this;
}

bool ZEMBString::equals(const ZEMBString& other) const
{
    int n = length();
    // The lengths are compared first, which keeps memcmp inside both texts.
    return n == other.length() &&
           (m_buffer == other.m_buffer ||
            std::memcmp(data(), other.data(), sizeof(char16_t) * static_cast<std::size_t>(n)) == 0);
}

int ZEMBString::compareTo(const ZEMBString& other) const
{
    int a = length();
    int b = other.length();
    const char16_t* p = data();
    const char16_t* q = other.data();
    for (int i = 0; i < a && i < b; ++i) {
        // Orders by unit and not by code point, so a surrogate pair sorts before the units from
        // 0xE000 up. When one text begins the other, the shorter sorts first: "ab" against "abc"
        // gives -1.
        if (p[i] != q[i]) {
            return static_cast<int>(p[i]) - static_cast<int>(q[i]);
        }
    }
    return a - b;
}

int ZEMBString::compareToIgnoreCase(const ZEMBString& other) const
{
    int a = length();
    int b = other.length();
    if (m_buffer == other.m_buffer) {
        return 0;
    }
    const char16_t* p = data();
    const char16_t* q = other.data();
    for (int i = 0; i < a && i < b; ++i) {
        // Folding is needed only where the units differ. "Bolt" against "bolts" folds the first
        // pair to b, matches the rest and returns the difference in length, -1.
        if (p[i] != q[i]) {
            char16_t x = foldCase(p[i]);
            char16_t y = foldCase(q[i]);
            if (x != y) {
                return static_cast<int>(x) - static_cast<int>(y);
            }
        }
    }
    return a - b;
}

int ZEMBString::indexOf(const ZEMBString& text, int from) const
{
    int n = length();
    int m = text.length();
    if (from < 0) {
        from = 0;
    }
    // An empty `text` matches at `from` itself unless that lies past the end, since comparing zero
    // units counts as equal.
    for (int i = from; i + m <= n; ++i) {
        if (std::memcmp(data() + i, text.data(), sizeof(char16_t) * static_cast<std::size_t>(m)) == 0) {
            return i;
        }
    }
    return -1;
}

int ZEMBString::lastIndexOf(const ZEMBString& text, int) const
{
    int n = length();
    int m = text.length();
    // Starts at the last position where `text` still fits. A longer `text` makes that negative and
    // gives -1; an empty one is found at n.
    for (int i = n - m; i >= 0; --i) {
        if (std::memcmp(data() + i, text.data(), sizeof(char16_t) * static_cast<std::size_t>(m)) == 0) {
            return i;
        }
    }
    return -1;
}

bool ZEMBString::startsWith(const ZEMBString& text) const
{
    int m = text.length();
    return m <= length() && std::memcmp(data(), text.data(), sizeof(char16_t) * static_cast<std::size_t>(m)) == 0;
}

bool ZEMBString::endsWith(const ZEMBString& text) const
{
    int n = length();
    int m = text.length();
    return m <= n && std::memcmp(data() + (n - m), text.data(), sizeof(char16_t) * static_cast<std::size_t>(m)) == 0;
}

ZEMBString ZEMBString::substring(int begin) const
{
    return substring(begin, length());
}

ZEMBString ZEMBString::substring(int begin, int end) const
{
    int n = length();
    if (begin < 0) {
        begin = 0;
    }
    if (end > n) {
        end = n;
    }
    // Also catches a `begin` past the text, as `end` is at most n by now.
    if (begin >= end) {
        return ZEMBString();
    }
    // The whole text shares its buffer; any shorter piece is copied and does not keep the original
    // alive.
    if (begin == 0 && end == n) {
        return *this;
    }
    return ZEMBString(data() + begin, end - begin);
}

ZEMBString ZEMBString::replace(char16_t from, char16_t to) const
{
    int n = length();
    const char16_t* p = data();
    // The first match is sought before anything is allocated, so a text without `from` shares its
    // buffer.
    int first = 0;
    while (first < n && p[first] != from) {
        ++first;
    }
    if (first == n) {
        return *this;
    }
    Buffer* buffer = Buffer::Make(n);
    for (int i = 0; i < n; ++i) {
        buffer->units[i] = p[i] == from ? to : p[i];
    }
    return ZEMBString(buffer);
}

std::uint32_t ZEMBString::hashCode() const
{
    if (m_buffer == nullptr) {
        // The starting value of the loop below, thus what a text without units would hash to.
        return 2166136261u;
    }
    // Pairs with the release store below: a thread that sees the flag set also sees the hash
    // stored before it. Two threads may both compute it, but they store the same value.
    if (m_buffer->hashValid.load(std::memory_order_acquire)) {
        return m_buffer->hash.load(std::memory_order_relaxed);
    }
    // FNV-1a over the folded units, both bytes of each.
    std::uint32_t h = 2166136261u;
    for (int i = 0; i < m_buffer->length; ++i) {
        char16_t u = foldCase(m_buffer->units[i]);
        h = (h ^ (u & 0xFFu)) * 16777619u;
        h = (h ^ (static_cast<unsigned>(u) >> 8)) * 16777619u;
    }
    m_buffer->hash.store(h, std::memory_order_relaxed);
    // Must come after the hash is stored, or another thread could read the initial 0 as the
    // result.
    m_buffer->hashValid.store(true, std::memory_order_release);
    return h;
}

std::u16string ZEMBString::toUtf16() const
{
    return std::u16string(data(), static_cast<std::size_t>(length()));
}

std::string ZEMBString::toUtf8() const
{
    std::string out;
    int n = length();
    const char16_t* p = data();
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::uint32_t c = p[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. The second unit is then skipped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(p[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and becomes U+FFFD, so such a text
            // does not survive conversion to UTF-8 and back.
            c = 0xFFFD;
        }
        // The ranges decide the number of bytes; the lead byte carries the top bits and each
        // further byte six more. 0xE9 takes two, C3 A9.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Folds towards small letters, always one unit to one unit, so the length of a text never changes.
// Units outside the ranges below come back unchanged.
char16_t ZEMBString::foldCaseBeyondAscii(char16_t u)
{
    if (u < 0x80) {
        return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u;
    }
    if (u < 0x100) {
        // 0xD7 is the multiplication sign, which lies among the capitals but has no small form.
        if (u >= 0xC0 && u <= 0xDE && u != 0xD7) {
            return static_cast<char16_t>(u + 32);
        }
        // The micro sign folds to the Greek small mu, where the capital mu 0x39C ends up too.
        if (u == 0xB5) {
            return 0x3BC;
        }
        return u;
    }
    if (u < 0x180) {
        // In these runs the capitals are even and the small letter follows, so 0x100 gives 0x101
        // and odd units stay. The dotted capital I 0x130 and the dotless small i 0x131 are left
        // out and equal only themselves.
        if ((u >= 0x100 && u <= 0x12F) || (u >= 0x132 && u <= 0x137) || (u >= 0x14A && u <= 0x177)) {
            return static_cast<char16_t>(u | 1);
        }
        // Here the capitals are odd instead: 0x139 gives 0x13A, and even units are small already.
        if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) {
            return (u & 1) != 0 ? static_cast<char16_t>(u + 1) : u;
        }
        if (u == 0x178) {
            return 0xFF;
        }
        // The long s matches an ASCII s, so a unit outside ASCII can equal one inside it.
        if (u == 0x17F) {
            return u's';
        }
        return u;
    }
    if (u >= 0x370 && u < 0x400) {
        // The two runs leave out 0x3A2, an unassigned position between them.
        if ((u >= 0x391 && u <= 0x3A1) || (u >= 0x3A3 && u <= 0x3AB)) {
            return static_cast<char16_t>(u + 32);
        }
        // Accented capitals lie at no common distance from their small letters, so they are listed
        // one by one. 0x3C2 is the final sigma, which folds to the ordinary one so that both match
        // the capital.
        switch (u) {
        case 0x386: return 0x3AC;
        case 0x388: return 0x3AD;
        case 0x389: return 0x3AE;
        case 0x38A: return 0x3AF;
        case 0x38C: return 0x3CC;
        case 0x38E: return 0x3CD;
        case 0x38F: return 0x3CE;
        case 0x3C2: return 0x3C3;
        default: return u;
        }
    }
    if (u >= 0x400 && u < 0x530) {
        if (u >= 0x410 && u <= 0x42F) {
            return static_cast<char16_t>(u + 32);
        }
        // These capitals have their small letters 80 further on, after the basic alphabet: 0x401
        // gives 0x451.
        if (u <= 0x40F) {
            return static_cast<char16_t>(u + 80);
        }
        if ((u >= 0x460 && u <= 0x481) || (u >= 0x48A && u <= 0x4BF) || (u >= 0x4D0 && u <= 0x52F)) {
            return static_cast<char16_t>(u | 1);
        }
        // The small form of 0x4C0 lies at the far end of the run, which is why the capitals
        // between them are odd.
        if (u == 0x4C0) {
            return 0x4CF;
        }
        if (u >= 0x4C1 && u <= 0x4CE) {
            return (u & 1) != 0 ? static_cast<char16_t>(u + 1) : u;
        }
    }
    return u;
}

ZEMBString ZEMBStringFromInteger(int value)
{
    char16_t digits[16];
    int n = 0;
    // The wider type lets the most negative int be negated without overflow.
    long long v = value;
    bool negative = v < 0;
    if (negative) {
        v = -v;
    }
    // Runs at least once, so 0 gives one digit. Digits come lowest first: -120 yields 0, 2, 1 and
    // the sign, which the copy below reverses.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) {
        digits[n++] = u'-';
    }
    char16_t text[16];
    for (int i = 0; i < n; ++i) {
        text[i] = digits[n - 1 - i];
    }
    return ZEMBString(text, n);
}

ZEMBStringTokenizer::ZEMBStringTokenizer(const ZEMBString& text, char16_t separator)
    : m_text(text), m_starts(nullptr), m_count(0)
{
    int n = text.length();
    if (n == 0) {
        return;
    }
    const char16_t* p = text.data();
    // Counted first, so the array of starts can be allocated once at its final size.
    int separators = 0;
    for (int i = 0; i < n; ++i) {
        separators += p[i] == separator ? 1 : 0;
    }
    m_count = separators + 1;
    // Token k spans m_starts[k] up to the separator before m_starts[k + 1].
    m_starts = new int[static_cast<std::size_t>(m_count) + 1];
    int k = 0;
    m_starts[k++] = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] == separator) {
            m_starts[k++] = i + 1;
        }
    }
    // Acts as if a separator stood at the end, so GetToken can subtract 1 for the last token as
    // for the others. "a::b" split at the colon has the starts 0, 2, 3 and this 5, which gives
    // "a", an empty token and "b".
    m_starts[k] = n + 1;
}

ZEMBStringTokenizer::~ZEMBStringTokenizer()
{
    delete[] m_starts;
}

int ZEMBStringTokenizer::GetTokenCount() const
{
    return m_count;
}

bool ZEMBStringTokenizer::GetToken(int index, ZEMBString& token) const
{
    if (index < 0 || index >= m_count) {
        return false;
    }
    token = m_text.substring(m_starts[index], m_starts[index + 1] - 1);
    return true;
}

ZEMBStringAsciiCharUtil::ZEMBStringAsciiCharUtil(const ZEMBString& text, bool, char replacement)
{
    int n = text.length();
    m_text.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        char16_t u = text.charAt(i);
        // Works unit by unit, so the result is as long as the text and a surrogate pair gives two
        // replacement characters.
        m_text.push_back(u < 0x80 ? static_cast<char>(u) : replacement);
    }
}
