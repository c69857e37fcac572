// Where the parameters of an entity lie in its raw text, without decoding
// them. The part writer cuts set-valued lists with it, so that everything
// outside the list it cuts stays byte for byte as the source wrote it.
#pragma once

#include "StepLexer.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace steplex
{

struct TextSpan {
    std::size_t m_begin = 0;
    std::size_t m_end = 0; // one past the last byte
};

// Skips spaces and comments from at; returns the new position.
inline std::size_t skipSpaceAndComments(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return at;
    const char* p = text.data() + at;
    if (skipSpace(p, text.data() + text.size()) != nullptr)
        return text.size();
    return static_cast<std::size_t>(p - text.data());
}

// The items of the parenthesised list opening at text[open] == '(', split
// at its top-level commas; each span keeps its surrounding spaces and
// comments. close receives the position of the matching ')'. False when the
// list does not close inside text.
inline bool splitList(std::string_view text, std::size_t open, std::vector<TextSpan>& items, std::size_t& close)
{
    items.clear();
    if (open >= text.size() || text[open] != '(')
        return false;
    const char* base = text.data();
    const char* end = base + text.size();
    std::size_t depth = 0;
    std::size_t itemStart = open + 1;
    bool sawContent = false;
    for (std::size_t at = open; at < text.size();) {
        const char c = text[at];
        if (c == '\'') {
            const char* q = findStringEnd(base + at, end);
            if (q == nullptr)
                return false;
            at = static_cast<std::size_t>(q - base) + 1;
            sawContent = true;
            continue;
        }
        if (c == '"') {
            const std::size_t q = text.find('"', at + 1);
            if (q == std::string_view::npos)
                return false;
            at = q + 1;
            sawContent = true;
            continue;
        }
        if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
            const char* q = findCommentEnd(base + at, end);
            if (q == nullptr)
                return false;
            at = static_cast<std::size_t>(q - base) + 2;
            continue;
        }
        if (c == '(') {
            ++depth;
            if (depth > 1)
                sawContent = true;
        } else if (c == ')') {
            if (--depth == 0) {
                // "()" and "( )" are empty lists, not a list of one empty item.
                if (sawContent || !items.empty())
                    items.push_back({itemStart, at});
                close = at;
                return true;
            }
        } else if (c == ',' && depth == 1) {
            items.push_back({itemStart, at});
            itemStart = at + 1;
        } else if (!isSpace(c)) {
            sawContent = true;
        }
        ++at;
    }
    return false;
}

// The parameters of an instance body: of the simple entity when partName
// is empty or names it, or of the partial entity partName of a complex
// instance "(A(...) B(...))". False when the entity or part is not found.
inline bool parameterSpans(std::string_view body, std::string_view partName, std::vector<TextSpan>& params)
{
    std::size_t at = skipSpaceAndComments(body, 0);
    std::size_t close = 0;
    if (at < body.size() && body[at] == '(') {
        ++at;
        for (;;) {
            at = skipSpaceAndComments(body, at);
            if (at >= body.size() || !isKeywordStart(body[at]))
                return false;
            const std::size_t nameStart = at;
            while (at < body.size() && isKeywordChar(body[at]))
                ++at;
            const std::string_view name = body.substr(nameStart, at - nameStart);
            at = skipSpaceAndComments(body, at);
            if (!splitList(body, at, params, close))
                return false;
            if (name == partName)
                return true;
            at = close + 1;
        }
    }
    if (at >= body.size() || !isKeywordStart(body[at]))
        return false;
    const std::size_t nameStart = at;
    while (at < body.size() && isKeywordChar(body[at]))
        ++at;
    if (!partName.empty() && body.substr(nameStart, at - nameStart) != partName)
        return false;
    at = skipSpaceAndComments(body, at);
    return splitList(body, at, params, close);
}

} // namespace steplex
