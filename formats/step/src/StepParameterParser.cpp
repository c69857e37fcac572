// StepParameterParser: parameter values, lists and whole entity bodies.

#include "StepParameterParser.h"

#include "StepLexer.h"

#include <charconv>
#include <cstring>

using namespace steplex;

bool StepParameterParser::skipSpace()
{
    if (const char* open = steplex::skipSpace(m_p, m_end))
        return fail(open, "unterminated comment");
    return true;
}

bool StepParameterParser::atEnd()
{
    return skipSpace() && m_p == m_end;
}

bool StepParameterParser::peek(char c)
{
    return skipSpace() && m_p < m_end && *m_p == c;
}

bool StepParameterParser::keyword(std::string& out)
{
    if (!skipSpace())
        return false;
    if (m_p == m_end || !isKeywordStart(*m_p))
        return fail(m_p, "expected an entity type name");
    const char* start = m_p;
    while (m_p < m_end && isKeywordChar(*m_p))
        ++m_p;
    out.assign(start, m_p);
    return true;
}

bool StepParameterParser::expect(char c, const char* reason)
{
    if (!skipSpace())
        return false;
    if (m_p == m_end || *m_p != c)
        return fail(m_p, reason);
    ++m_p;
    return true;
}

bool StepParameterParser::list(std::vector<StepValue>& out, int depth)
{
    if (depth > m_maxDepth)
        return fail(m_p, "lists nested too deeply");
    if (!expect('(', "expected '('"))
        return false;
    if (!skipSpace())
        return false;
    if (m_p < m_end && *m_p == ')') {
        ++m_p;
        return true;
    }
    for (;;) {
        StepValue v;
        if (!value(v, depth))
            return false;
        out.push_back(std::move(v));
        if (!skipSpace())
            return false;
        if (m_p == m_end)
            return fail(m_p, "unexpected end of entity, ')' missing");
        if (*m_p == ',') {
            ++m_p;
            continue;
        }
        if (*m_p == ')') {
            ++m_p;
            return true;
        }
        return fail(m_p, "expected ',' or ')' in parameter list");
    }
}

bool StepParameterParser::value(StepValue& out, int depth)
{
    if (!skipSpace())
        return false;
    if (m_p == m_end)
        return fail(m_p, "unexpected end of entity, parameter missing");
    const char c = *m_p;
    if (c == '$') {
        ++m_p;
        out = StepValue::makeSimple(StepValueKind::Unset);
        return true;
    }
    if (c == '*') {
        ++m_p;
        out = StepValue::makeSimple(StepValueKind::Derived);
        return true;
    }
    if (c == '#') {
        const char* start = m_p++;
        std::uint64_t id = 0;
        auto [next, ec] = std::from_chars(m_p, m_end, id);
        // Entity ids are 32-bit: no instance can have a larger one.
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && id > 0xFFFFFFFFu))
            return fail(start, "entity id too large");
        if (ec != std::errc() || next == m_p)
            return fail(start, "expected an entity id after '#'");
        m_p = next;
        out = StepValue::makeReference(id);
        return true;
    }
    if (c == '\'') {
        const char* close = findStringEnd(m_p, m_end);
        if (close == nullptr)
            return fail(m_p, "unterminated string");
        out = StepValue::makeText(StepValueKind::String, std::string(m_p + 1, close));
        m_p = close + 1;
        return true;
    }
    if (c == '"') {
        const void* close = std::memchr(m_p + 1, '"', static_cast<std::size_t>(m_end - m_p - 1));
        if (close == nullptr)
            return fail(m_p, "unterminated binary");
        const char* q = static_cast<const char*>(close);
        out = StepValue::makeText(StepValueKind::Binary, std::string(m_p + 1, q));
        m_p = q + 1;
        return true;
    }
    if (c == '.' && m_p + 1 < m_end && isKeywordStart(m_p[1])) {
        const char* start = m_p + 1;
        const char* q = start;
        while (q < m_end && isKeywordChar(*q))
            ++q;
        if (q == m_end || *q != '.')
            return fail(m_p, "unterminated enumeration");
        out = StepValue::makeText(StepValueKind::Enumeration, std::string(start, q));
        m_p = q + 1;
        return true;
    }
    if (isDigit(c) || c == '-' || c == '+' || c == '.')
        return number(out);
    if (c == '(') {
        std::vector<StepValue> items;
        if (!list(items, depth + 1))
            return false;
        out = StepValue::makeList(std::move(items));
        return true;
    }
    if (isKeywordStart(c)) {
        std::string name;
        if (!keyword(name))
            return false;
        std::vector<StepValue> items;
        if (!list(items, depth + 1))
            return false;
        out = StepValue::makeTyped(std::move(name), std::move(items));
        return true;
    }
    return fail(m_p, unexpected(c));
}

bool StepParameterParser::number(StepValue& out)
{
    const char* next = nullptr;
    bool isInteger = false;
    std::int64_t integer = 0;
    double real = 0.0;
    if (!lexNumber(m_p, m_end, next, isInteger, integer, real))
        return fail(m_p, "malformed number");
    out = isInteger ? StepValue::makeInteger(integer) : StepValue::makeReal(real);
    m_p = next;
    return true;
}

bool StepParameterParser::instance(StepEntityInstance& inst)
{
    bool ok = true;
    if (peek('(')) {
        inst.m_complex = true;
        ok = expect('(', "expected '('");
        while (ok && !peek(')')) {
            StepPartialEntity part;
            ok = keyword(part.m_typeName) && list(part.m_parameters, 1);
            if (ok)
                inst.m_parts.push_back(std::move(part));
            if (ok && atEnd())
                ok = fail(m_p, "')' missing at the end of complex entity instance");
        }
        if (ok)
            ok = expect(')', "expected ')'");
    } else {
        StepPartialEntity part;
        ok = keyword(part.m_typeName) && list(part.m_parameters, 1);
        if (ok)
            inst.m_parts.push_back(std::move(part));
    }
    if (ok && !atEnd())
        ok = fail(m_p, m_failure ? m_failure->m_reason : describe(m_p, m_end) + " after the parameters");
    return ok;
}

bool StepParameterParser::fail(const char* at, std::string reason)
{
    if (!m_failure)
        m_failure = StepParseFailure{at, std::move(reason)};
    return false;
}

std::string StepParameterParser::unexpected(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x21 && b < 0x7F)
        return std::string("unexpected character '") + c + "'";
    static const char* hex = "0123456789abcdef";
    return std::string("unexpected byte 0x") + hex[b >> 4] + hex[b & 15];
}

std::string StepParameterParser::describe(const char* p, const char* end)
{
    if (p >= end)
        return "unexpected end of file";
    return unexpected(*p);
}
