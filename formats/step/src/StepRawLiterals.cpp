#include "StepRawLiterals.h"

#include "StepLexer.h"

bool stepHasHighBytes(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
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
