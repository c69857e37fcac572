// Byte-level helpers shared by the indexer and the parameter decoder, so
// both agree on where strings, comments and entities end.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace steplex
{

inline bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
}

struct CharClasses {
    bool m_start[256] = {};
    bool m_keyword[256] = {};
    constexpr CharClasses()
    {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            m_start[c] = letter || c == '!';
            m_keyword[c] = m_start[c] || (c >= '0' && c <= '9');
        }
    }
};
inline constexpr CharClasses kCharClasses{};

inline bool isKeywordStart(char c)
{
    return kCharClasses.m_start[static_cast<unsigned char>(c)];
}
inline bool isKeywordChar(char c)
{
    return kCharClasses.m_keyword[static_cast<unsigned char>(c)];
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Position of "*/" closing the comment opened at open, or nullptr.
inline const char* findCommentEnd(const char* open, const char* end)
{
    const char* q = open + 2;
    while (q < end) {
        const void* star = std::memchr(q, '*', static_cast<std::size_t>(end - q));
        if (star == nullptr)
            return nullptr;
        q = static_cast<const char*>(star);
        if (q + 1 < end && q[1] == '/')
            return q;
        ++q;
    }
    return nullptr;
}

// Steps p over spaces and comments. Returns the start of a comment that
// does not close (p is left there), or nullptr.
inline const char* skipSpace(const char*& p, const char* end)
{
    while (p < end) {
        if (isSpace(*p)) {
            ++p;
        } else if (*p == '/' && p + 1 < end && p[1] == '*') {
            const char* close = findCommentEnd(p, end);
            if (close == nullptr)
                return p;
            p = close + 2;
        } else {
            break;
        }
    }
    return nullptr;
}

// Position of the quote closing the string opened at open, or nullptr.
// Some writers leave an apostrophe inside a name undoubled; a quote only
// closes the string when what follows can follow a parameter, otherwise it
// is read as part of the text.
inline const char* findStringEnd(const char* open, const char* end)
{
    const char* q = open + 1;
    while (q < end) {
        const void* hit = std::memchr(q, '\'', static_cast<std::size_t>(end - q));
        if (hit == nullptr)
            return nullptr;
        q = static_cast<const char*>(hit);
        if (q + 1 < end && q[1] == '\'') {
            q += 2;
            continue;
        }
        const char* r = q + 1;
        while (r < end && isSpace(*r))
            ++r;
        if (r == end || *r == ',' || *r == ')' || *r == ';' || *r == '/')
            return q;
        ++q;
    }
    return nullptr;
}

// Reads the number starting at p the way the parameter decoder does
// (optional sign, digits, optional fraction, optional exponent). On success
// next is one past it; an integer that fits 64 bits sets isInteger and
// integer, anything else real (left 0 when out of range). False for a
// malformed number.
inline bool lexNumber(const char* p, const char* end, const char*& next, bool& isInteger, std::int64_t& integer,
                      double& real)
{
    const char* start = p;
    const char* q = p;
    if (*q == '+' || *q == '-')
        ++q;
    bool isReal = false;
    bool digits = false;
    while (q < end && isDigit(*q)) {
        ++q;
        digits = true;
    }
    if (q < end && *q == '.') {
        isReal = true;
        ++q;
        while (q < end && isDigit(*q)) {
            ++q;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (q < end && (*q == 'E' || *q == 'e')) {
        isReal = true;
        ++q;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (q == end || !isDigit(*q))
            return false;
        while (q < end && isDigit(*q))
            ++q;
    }
    const char* first = *start == '+' ? start + 1 : start;
    if (!isReal) {
        std::int64_t v = 0;
        auto [stop, ec] = std::from_chars(first, q, v);
        if (ec == std::errc() && stop == q) {
            isInteger = true;
            integer = v;
            next = q;
            return true;
        }
    }
    double d = 0.0;
    auto [stop, ec] = std::from_chars(first, q, d);
    if (stop != q || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return false;
    isInteger = false;
    real = d;
    next = q;
    return true;
}

namespace detail
{

template <char... Cs>
inline bool isOneOf(char c)
{
    return ((c == Cs) || ...);
}

// High bit set in each byte of x that is zero (and possibly in bytes above
// the lowest zero one, from the borrow).
inline std::uint64_t zeroBytes(std::uint64_t x)
{
    return (x - 0x0101010101010101ULL) & ~x;
}

} // namespace detail

// First byte at or after p that is one of Cs; end when there is none. This
// is the hot loop of indexing, so it looks at 16 (SSE2) or 8 bytes at a time.
template <char... Cs>
inline const char* findFirstOf(const char* p, const char* end)
{
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = (_mm_cmpeq_epi8(block, _mm_set1_epi8(Cs)) | ...);
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // The lowest flagged byte is always a true match; flags above it may
        // be borrow artefacts, which is why only it is used.
        const std::uint64_t m = (detail::zeroBytes(w ^ (kOnes * static_cast<unsigned char>(Cs))) | ...) & kHigh;
        if (m != 0)
            return p + (__builtin_ctzll(m) >> 3);
        p += 8;
    }
#endif
    while (p < end && !detail::isOneOf<Cs...>(*p))
        ++p;
    return p;
}

inline const char* findSpecial(const char* p, const char* end)
{
    return findFirstOf<';', '\'', '/'>(p, end);
}

// Walks the parameter text of an entity the way the reader does: string
// literals (delimited as findStringEnd delimits them), comments and
// binaries are stepped over whole; onLiteral(offset of the opening quote,
// offset one past the closing quote) is called for each literal and
// onReference(offset of '#', id) for each reference outside them. Either
// stops the walk by returning true; so does what does not close.
template <class L, class R>
inline void scanParameterText(std::string_view text, L&& onLiteral, R&& onReference)
{
    const char* base = text.data();
    const char* p = base;
    const char* end = p + text.size();
    while (p < end) {
        const char c = *p;
        if (c == '\'') {
            const char* close = findStringEnd(p, end);
            if (close == nullptr)
                return;
            if (onLiteral(static_cast<std::size_t>(p - base), static_cast<std::size_t>(close + 1 - base)))
                return;
            p = close + 1;
        } else if (c == '/' && p + 1 < end && p[1] == '*') {
            const char* close = findCommentEnd(p, end);
            if (close == nullptr)
                return;
            p = close + 2;
        } else if (c == '"') {
            const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1));
            if (close == nullptr)
                return;
            p = static_cast<const char*>(close) + 1;
        } else if (c == '#') {
            const char* start = p++;
            std::uint64_t id = 0;
            auto [next, ec] = std::from_chars(p, end, id);
            if (ec == std::errc() && next != p) {
                if (onReference(static_cast<std::size_t>(start - base), id))
                    return;
                p = next;
            }
        } else {
            ++p;
        }
    }
}

// Calls f(offset of the opening quote, offset one past the closing quote)
// for each string literal of text; stops when f returns true. Writers that
// copy entity text use it so that what they take for a name is what a
// reader takes for it.
template <class F>
inline void forEachStringLiteral(std::string_view text, F&& f)
{
    scanParameterText(text, f, [](std::size_t, std::uint64_t) { return false; });
}

// Calls f(offset of '#' in text, id) for each reference outside strings,
// comments and binaries; stops when f returns true. Shared by the reader and
// the writers so that both see the same references.
template <class F>
inline void forEachReference(std::string_view text, F&& f)
{
    scanParameterText(
        text, [](std::size_t, std::size_t) { return false; }, f);
}

} // namespace steplex
