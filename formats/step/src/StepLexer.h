// Byte-level helpers shared by the indexer and the parameter decoder, so
// both agree on where strings, comments and entities end.
#pragma once

#include <cstdint>
#include <cstring>

namespace steplex {

inline bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
}

inline bool isKeywordStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '!';
}

inline bool isKeywordChar(char c)
{
    return isKeywordStart(c) || (c >= '0' && c <= '9');
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Position of "*/" closing the comment opened at open, or nullptr.
inline const char* findCommentEnd(const char* open, const char* end)
{
    const char* q = open + 2;
    while (q < end) {
        const void* star = std::memchr(q, '*', static_cast<std::size_t>(end - q));
        if (star == nullptr) return nullptr;
        q = static_cast<const char*>(star);
        if (q + 1 < end && q[1] == '/') return q;
        ++q;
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
        if (hit == nullptr) return nullptr;
        q = static_cast<const char*>(hit);
        if (q + 1 < end && q[1] == '\'') {
            q += 2;
            continue;
        }
        const char* r = q + 1;
        while (r < end && isSpace(*r)) ++r;
        if (r == end || *r == ',' || *r == ')' || *r == ';' || *r == '/') return q;
        ++q;
    }
    return nullptr;
}

// First of ';', '\'' or '/' at or after p; end when there is none. This is
// the hot loop of indexing, so it looks at eight bytes at a time.
inline const char* findSpecial(const char* p, const char* end)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kSemi = kOnes * static_cast<unsigned char>(';');
    constexpr std::uint64_t kQuote = kOnes * static_cast<unsigned char>('\'');
    constexpr std::uint64_t kSlash = kOnes * static_cast<unsigned char>('/');
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t a = w ^ kSemi;
        const std::uint64_t b = w ^ kQuote;
        const std::uint64_t c = w ^ kSlash;
        const std::uint64_t m = ((a - kOnes) & ~a) | ((b - kOnes) & ~b) | ((c - kOnes) & ~c);
        if ((m & kHigh) != 0) {
            // The lowest flagged byte is always a true match; flags above it
            // may be borrow artefacts, which is why only it is used.
            return p + (__builtin_ctzll(m & kHigh) >> 3);
        }
        p += 8;
    }
#endif
    while (p < end && *p != ';' && *p != '\'' && *p != '/') ++p;
    return p;
}

}  // namespace steplex
