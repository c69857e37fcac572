#include "StepRawLiterals.h"

#include "StepLexer.h"

#include <cstdint>
#include <cstring>

bool stepHasHighBytes(std::string_view text)
{
    // Eight bytes at a time: the writers ask this of all they copy.
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ULL) != 0)
            return true;
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return true;
    }
    return false;
}

bool stepLiteralsNeedEscaping(std::string_view text, const StepLegacyEncoding& encoding)
{
    return stepHasHighBytes(text) || (encoding.changesEscapes() && stepHasEscapedHighBytes(text));
}

std::string escapeRawStepLiterals(std::string_view text, const StepLegacyEncoding& encoding)
{
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t copied = 0;
    steplex::forEachStringLiteral(text, [&](std::size_t open, std::size_t end) {
        const std::string_view literal = text.substr(open + 1, end - open - 2);
        if (!stepLiteralsNeedEscaping(literal, encoding))
            return false;
        out.append(text.substr(copied, open - copied));
        out += encodeStepString(decodeStepString(literal, encoding));
        copied = end;
        return false;
    });
    out.append(text.substr(copied));
    return out;
}
