#include "StepReferenceRewrite.h"

#include "StepLexer.h"
#include "StepText.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string_view>

namespace
{

bool HasPart(const StepEntityType& type, std::string_view suffix)
{
    for (const std::string& part : type.m_parts) {
        // Comparing only the tail lets a prefixed name match too:
        // APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT passes for
        // EXTERNAL_IDENTIFICATION_ASSIGNMENT. The size test keeps the subtraction from wrapping
        // around.
        if (part.size() >= suffix.size() && part.compare(part.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

bool IsOfType(const StepFile& file, std::uint64_t id, std::string_view suffix)
{
    const std::uint32_t type = file.typeIndexOf(id);
    // The kNoType test must come first, since that value is no index to hand to type().
    return type != StepFile::kNoType && HasPart(file.type(type), suffix);
}

struct Literal {
    std::size_t m_begin; // the opening quote, within the body
    std::size_t m_end;   // one past the closing quote
};

// The string literals of an entity body, delimited as the reader delimits
// them.
std::vector<Literal> Literals(std::string_view body)
{
    std::vector<Literal> out;
    steplex::forEachStringLiteral(body, [&](std::size_t open, std::size_t end) {
        out.push_back({open, end});
        return false;
    });
    return out;
}

std::u16string Utf16(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t code = c;
        std::size_t length = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            code = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                   (text[i + 3] & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            code = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            code = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            length = 2;
        }
        if (code >= 0x10000) {
            // Characters above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, whose top bits
            // 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

bool SameKeyword(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Where parameter `index` of the partial entity `type` stands in `body`: a
// string literal with its quotes, or the one character of $. Strings,
// comments and binaries are stepped over as the reader steps over them, so
// a comma or a parenthesis inside a name is never taken for structure.
// False, with the reason, when there is no such part or parameter, or the
// parameter holds anything else.
bool FindParameter(std::string_view body, std::string_view type, std::size_t index, Literal& found, std::string& reason)
{
    const std::vector<Literal> literals = Literals(body);
    std::size_t nextLiteral = 0;
    const char* const base = body.data();
    const char* const end = base + body.size();
    const char* p = base;
    steplex::skipSpace(p, end);
    // A complex instance lists its parts inside one more pair of parentheses.
    const int partDepth = p < end && *p == '(' ? 1 : 0;
    int depth = 0;
    bool inPart = false;
    std::size_t parameter = 0;
    std::string_view keyword;
    while (p < end) {
        const std::size_t at = static_cast<std::size_t>(p - base);
        while (nextLiteral < literals.size() && literals[nextLiteral].m_begin < at) {
            ++nextLiteral;
        }
        const bool wanted = inPart && depth == partDepth + 1 && parameter == index;
        if (nextLiteral < literals.size() && literals[nextLiteral].m_begin == at) {
            if (wanted) {
                found = literals[nextLiteral];
                return true;
            }
            p = base + literals[nextLiteral].m_end;
            continue;
        }
        const char c = *p;
        if (c == '/' && p + 1 < end && p[1] == '*') {
            const char* close = steplex::findCommentEnd(p, end);
            if (close == nullptr) {
                break;
            }
            p = close + 2;
            continue;
        }
        if (wanted && c == '$') {
            found = {at, at + 1};
            return true;
        }
        if (wanted && !steplex::isSpace(c)) {
            reason =
                "parameter " + std::to_string(index + 1) + " of " + std::string(type) + " is neither a string nor $";
            return false;
        }
        if (c == '"') {
            const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1));
            if (close == nullptr) {
                break;
            }
            p = static_cast<const char*>(close) + 1;
            continue;
        }
        if (depth == partDepth && steplex::isKeywordStart(c)) {
            const char* q = p;
            while (q < end && steplex::isKeywordChar(*q)) {
                ++q;
            }
            keyword = std::string_view(p, static_cast<std::size_t>(q - p));
            p = q;
            continue;
        }
        if (c == '(') {
            ++depth;
            if (depth == partDepth + 1) {
                inPart = SameKeyword(keyword, type);
                parameter = 0;
            }
        } else if (c == ')') {
            if (inPart && depth == partDepth + 1) {
                break;
            }
            --depth;
        } else if (c == ',' && inPart && depth == partDepth + 1) {
            ++parameter;
        }
        ++p;
    }
    reason = inPart ? std::string(type) + " has no parameter " + std::to_string(index + 1)
                    : "no " + std::string(type) + " in it";
    return false;
}

} // namespace

std::vector<std::uint64_t> stepReferenceEntities(const StepFile& file, std::uint64_t document)
{
    std::vector<std::uint64_t> out;
    if (!IsOfType(file, document, "DOCUMENT_FILE")) {
        return out;
    }
    out.push_back(document);
    std::vector<std::uint8_t> wanted(file.typeCount(), 0);
    for (std::size_t t = 0; t < wanted.size(); ++t) {
        // Types are matched once here, so the entity search works from flags by type index instead
        // of comparing names for each entity.
        wanted[t] = HasPart(file.type(static_cast<std::uint32_t>(t)), "EXTERNAL_IDENTIFICATION_ASSIGNMENT") ? 1 : 0;
    }
    for (const std::uint64_t assignment : file.entitiesOfTypes(wanted)) {
        const std::vector<std::uint64_t> refs = file.references(assignment);
        if (std::find(refs.begin(), refs.end(), document) == refs.end()) {
            continue;
        }
        out.push_back(assignment);
        for (const std::uint64_t ref : refs) {
            if (IsOfType(file, ref, "EXTERNAL_SOURCE")) {
                out.push_back(ref);
            }
        }
    }
    std::sort(out.begin(), out.end());
    // Two assignments may share one source, which would otherwise be listed twice; unique drops
    // only neighbours, hence the sort.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

StepResult<std::string> rewriteStepReferences(const StepFile& file, const std::vector<StepReferenceChange>& changes,
                                              std::size_t& replaced)
{
    return rewriteStepReferences(file, changes, {}, replaced);
}

StepResult<std::string> rewriteStepReferences(const StepFile& file, const std::vector<StepReferenceChange>& changes,
                                              const std::vector<StepStringChange>& strings, std::size_t& replaced)
{
    replaced = 0;
    // Byte offset of a literal in the file -> (its length, its new text).
    std::map<std::uint64_t, std::pair<std::size_t, std::string>> edits;
    const StepLegacyEncoding encoding = file.options().m_legacyEncoding;
    for (const StepReferenceChange& change : changes) {
        const std::string replacement = encodeStepString(Utf16(change.m_replacement));
        bool changed = false;
        for (const std::uint64_t id : stepReferenceEntities(file, change.m_document)) {
            const std::string_view body = file.entityBody(id);
            const std::uint64_t offset = file.entityOffset(id);
            for (const Literal& literal : Literals(body)) {
                std::string_view raw = body.substr(literal.m_begin + 1, literal.m_end - literal.m_begin - 2);
                if (utf16ToUtf8(decodeStepString(raw, encoding)) != change.m_stored) {
                    continue;
                }
                if (body.substr(literal.m_begin, literal.m_end - literal.m_begin) != replacement) {
                    edits[offset + literal.m_begin] = {literal.m_end - literal.m_begin, replacement};
                    changed = true;
                }
            }
        }
        replaced += changed ? 1 : 0;
    }
    for (const StepStringChange& change : strings) {
        if (!file.contains(change.m_entity)) {
            return file.errorAt(0, "#" + std::to_string(change.m_entity) + " is not in the file");
        }
        const std::string_view body = file.entityBody(change.m_entity);
        const std::uint64_t offset = file.entityOffset(change.m_entity);
        Literal literal{0, 0};
        std::string reason;
        if (!FindParameter(body, change.m_type, change.m_parameter, literal, reason)) {
            return file.errorAt(offset, "#" + std::to_string(change.m_entity) + ": " + reason);
        }
        const std::string replacement = encodeStepString(Utf16(change.m_replacement));
        if (body.substr(literal.m_begin, literal.m_end - literal.m_begin) == replacement) {
            continue;
        }
        auto placed =
            edits.emplace(offset + literal.m_begin, std::make_pair(literal.m_end - literal.m_begin, replacement));
        if (!placed.second && placed.first->second.second != replacement) {
            return file.errorAt(offset + literal.m_begin, "two different texts for one string");
        }
    }
    const std::string_view bytes = file.bytes();
    std::string out;
    out.reserve(bytes.size() + 64 * edits.size());
    std::uint64_t at = 0;
    for (const auto& [offset, edit] : edits) {
        if (offset < at || offset + edit.first > bytes.size()) {
            return file.errorAt(offset, "overlapping reference rewrite");
        }
        out.append(bytes.substr(at, offset - at));
        out += edit.second;
        at = offset + edit.first;
    }
    out.append(bytes.substr(at));
    return out;
}
