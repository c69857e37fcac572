#include "StepAttributeScan.h"

#include "StepLexer.h"

#include <charconv>
#include <cstring>

using namespace steplex;

namespace
{

// Declared ahead because value() and list() call each other. On success p stands just behind what
// was read; after a failure its position means nothing.
bool value(const char*& p, const char* end, int depth, int maxNesting, StepAttribute* out);

// At '(' (after spaces): the list up to its ')'. Items go to out when given,
// up to room of them; count receives how many there were.
bool list(const char*& p, const char* end, int depth, int maxNesting, StepAttribute* out, std::size_t room,
          std::size_t& count)
{
    count = 0;
    if (depth > maxNesting || skipSpace(p, end) != nullptr || p == end || *p != '(')
        return false;
    ++p;
    if (skipSpace(p, end) != nullptr)
        return false;
    if (p < end && *p == ')') {
        ++p;
        return true;
    }
    for (;;) {
        StepAttribute* slot = nullptr;
        if (out != nullptr) {
            if (count == room)
                return false;
            slot = out + count;
        }
        if (!value(p, end, depth, maxNesting, slot))
            return false;
        ++count;
        if (skipSpace(p, end) != nullptr || p == end)
            return false;
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == ')') {
            ++p;
            return true;
        }
        return false;
    }
}

bool value(const char*& p, const char* end, int depth, int maxNesting, StepAttribute* out)
{
    StepAttribute scratch;
    StepAttribute& a = out != nullptr ? *out : scratch;
    a = StepAttribute();
    if (skipSpace(p, end) != nullptr || p == end)
        return false;
    const char c = *p;
    if (c == '$' || c == '*') {
        a.m_kind = c == '$' ? StepValueKind::Unset : StepValueKind::Derived;
        ++p;
        return true;
    }
    if (c == '#') {
        const char* digits = p + 1;
        auto [next, ec] = std::from_chars(digits, end, a.m_reference);
        if (ec != std::errc() || next == digits)
            return false;
        a.m_kind = StepValueKind::Reference;
        p = next;
        return true;
    }
    if (c == '\'') {
        const char* close = findStringEnd(p, end);
        if (close == nullptr)
            return false;
        a.m_kind = StepValueKind::String;
        a.m_text = std::string_view(p + 1, static_cast<std::size_t>(close - p - 1));
        p = close + 1;
        return true;
    }
    if (c == '"') {
        const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1));
        if (close == nullptr)
            return false;
        const char* q = static_cast<const char*>(close);
        a.m_kind = StepValueKind::Binary;
        a.m_text = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
        p = q + 1;
        return true;
    }
    if (c == '.' && p + 1 < end && isKeywordStart(p[1])) {
        const char* start = p + 1;
        const char* q = start;
        while (q < end && isKeywordChar(*q))
            ++q;
        if (q == end || *q != '.')
            return false;
        a.m_kind = StepValueKind::Enumeration;
        a.m_text = std::string_view(start, static_cast<std::size_t>(q - start));
        p = q + 1;
        return true;
    }
    if (isDigit(c) || c == '-' || c == '+' || c == '.') {
        const char* next = nullptr;
        bool isInteger = false;
        if (!lexNumber(p, end, next, isInteger, a.m_integer, a.m_real))
            return false;
        a.m_kind = isInteger ? StepValueKind::Integer : StepValueKind::Real;
        a.m_text = std::string_view(p, static_cast<std::size_t>(next - p));
        p = next;
        return true;
    }
    std::size_t count = 0;
    if (c == '(') {
        const char* open = p;
        if (!list(p, end, depth + 1, maxNesting, nullptr, 0, count))
            return false;
        a.m_kind = StepValueKind::List;
        a.m_list = std::string_view(open, static_cast<std::size_t>(p - open));
        return true;
    }
    if (isKeywordStart(c)) {
        const char* name = p;
        while (p < end && isKeywordChar(*p))
            ++p;
        a.m_text = std::string_view(name, static_cast<std::size_t>(p - name));
        if (skipSpace(p, end) != nullptr)
            return false;
        const char* open = p;
        if (!list(p, end, depth + 1, maxNesting, nullptr, 0, count))
            return false;
        a.m_kind = StepValueKind::Typed;
        a.m_list = std::string_view(open, static_cast<std::size_t>(p - open));
        return true;
    }
    return false;
}

// The single item of a typed value's list, as StepValue::unwrapTyped() sees it.
bool onlyItem(std::string_view list, StepAttribute& item)
{
    // next() returns false both at the end of the list and on an error, so failed() is needed to
    // tell a single item from one followed by broken text.
    StepListCursor cursor(list);
    StepAttribute second;
    return cursor.next(item) && !cursor.next(second) && !cursor.failed();
}

} // namespace

double StepAttribute::number() const
{
    if (m_kind == StepValueKind::Real)
        return m_real;
    if (m_kind == StepValueKind::Integer)
        return static_cast<double>(m_integer);
    // Looks through typed values such as LENGTH_MEASURE(2.5), one layer per call. A value that
    // isn't a number, or a typed one with no or several items, gives 0.
    StepAttribute item;
    if (m_kind == StepValueKind::Typed && onlyItem(m_list, item))
        return item.number();
    return 0.0;
}

std::u16string StepAttribute::decodedString(const StepLegacyEncoding& fallback) const
{
    StepAttribute v = *this;
    // Strips at most eight type names. A value still typed after that is not a string and gives an
    // empty text.
    for (int depth = 0; depth < 8 && v.m_kind == StepValueKind::Typed; ++depth) {
        StepAttribute item;
        if (!onlyItem(v.m_list, item))
            return {};
        v = item;
    }
    if (v.m_kind != StepValueKind::String)
        return {};
    return decodeStepString(v.m_text, fallback);
}

bool StepEntityScan::scan(std::string_view body, int maxNesting)
{
    m_attributeCount = 0;
    m_partCount = 0;
    m_complex = false;
    const char* p = body.data();
    const char* end = p + body.size();
    const auto part = [&]() {
        if (skipSpace(p, end) != nullptr || p == end || !isKeywordStart(*p) || m_partCount == kMaxParts)
            return false;
        const char* name = p;
        while (p < end && isKeywordChar(*p))
            ++p;
        const std::string_view partName(name, static_cast<std::size_t>(p - name));
        std::size_t count = 0;
        StepAttribute* first = m_attributes + m_attributeCount;
        if (!list(p, end, 1, maxNesting, first, kMaxAttributes - m_attributeCount, count))
            return false;
        m_partNames[m_partCount] = partName;
        m_parts[m_partCount] = StepAttributeList(first, count);
        m_attributeCount += count;
        ++m_partCount;
        return true;
    };
    if (skipSpace(p, end) != nullptr)
        return false;
    if (p < end && *p == '(') {
        m_complex = true;
        ++p;
        for (;;) {
            if (skipSpace(p, end) != nullptr || p == end)
                return false;
            if (*p == ')')
                break;
            if (!part())
                return false;
        }
        ++p;
        if (m_partCount == 0)
            return false;
    } else if (!part()) {
        return false;
    }
    return skipSpace(p, end) == nullptr && p == end;
}

const StepAttributeList* StepEntityScan::part(std::string_view name) const
{
    // Names are compared exactly, including case. The result points into this object and changes
    // with the next scan.
    for (std::size_t k = 0; k < m_partCount; ++k) {
        if (m_partNames[k] == name)
            return &m_parts[k];
    }
    return nullptr;
}

StepListCursor::StepListCursor(std::string_view list, int maxNesting)
    : m_p(list.data()), m_end(list.data() + list.size()), m_maxNesting(maxNesting)
{
}

bool StepListCursor::next(StepAttribute& item)
{
    if (m_done)
        return false;
    if (m_first) {
        m_first = false;
        if (skipSpace(m_p, m_end) != nullptr || m_p == m_end || *m_p != '(') {
            m_done = m_failed = true;
            return false;
        }
        ++m_p;
        if (skipSpace(m_p, m_end) != nullptr) {
            m_done = m_failed = true;
            return false;
        }
        if (m_p < m_end && *m_p == ')') {
            m_done = true;
            return false;
        }
    }
    if (!value(m_p, m_end, 1, m_maxNesting, &item) || skipSpace(m_p, m_end) != nullptr || m_p == m_end ||
        (*m_p != ',' && *m_p != ')')) {
        m_done = m_failed = true;
        return false;
    }
    m_done = *m_p == ')';
    ++m_p;
    return true;
}
