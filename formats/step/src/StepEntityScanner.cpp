// Indexes the DATA sections of a file in one pass: where each entity's
// body lies, and its type. Large sections are first offered to the
// parallel indexer (StepParallelIndex.cpp), which falls back to this pass.

#include "StepFileImpl.h"

#include "StepParameterParser.h"

#include <cstring>
#include <vector>

using namespace steplex;

namespace
{

// How far the serial scan goes before it drops the pages behind it.
constexpr std::size_t kReleaseStep = std::size_t{32} << 20;

} // namespace

// The start of an entity instance ("; #48 =") inside the string from
// `open` to `close`, or null. Such strings are valid, but one is also
// what a lost closing quote makes: the reading goes on with everything
// shifted and fails far from the quote, or not at all.
const char* StepFile::Impl::entityStartInside(const char* open, const char* close)
{
    const char* p = open + 1;
    while (p < close) {
        const void* semi = std::memchr(p, ';', static_cast<std::size_t>(close - p));
        if (semi == nullptr)
            return nullptr;
        const char* q = static_cast<const char*>(semi) + 1;
        while (q < close && isSpace(*q))
            ++q;
        const char* hash = q;
        if (q < close && *q == '#') {
            ++q;
            const char* digits = q;
            while (q < close && isDigit(*q))
                ++q;
            const bool numbered = q > digits;
            while (q < close && isSpace(*q))
                ++q;
            if (numbered && q < close && *q == '=')
                return hash;
        }
        p = hash;
    }
    return nullptr;
}

void StepFile::Impl::noteSwallowing(Chunk& chunk, const char* open, const char* close)
{
    if (chunk.m_suspectString == nullptr) {
        if (const char* entity = entityStartInside(open, close)) {
            chunk.m_suspectString = open;
            chunk.m_suspectEntity = entity;
        }
    }
}

std::optional<StepError> StepFile::Impl::scanEntities(StepCursor& cur, const char* stopAt, Chunk& chunk) const
{
    const char* end = m_bytes.data() + m_bytes.size();
    std::vector<std::string> parts;
    std::string complexKey;
    for (;;) {
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        const char* q = cur.p();
        if (q == end)
            return errorAt(q, "missing ENDSEC at the end of the DATA section (file truncated?)");
        if (*q == '#' && stopAt != nullptr && q >= stopAt)
            return std::nullopt;
        if (*q != '#') {
            std::string_view word = cur.keyword(true);
            if (word == "ENDSEC") {
                if (auto e = expectSemicolon(cur, "ENDSEC"))
                    return e;
                chunk.m_sawEndsec = true;
                return std::nullopt;
            }
            if (word == "END-ISO-10303-21")
                return errorAt(q, "missing ENDSEC at the end of the DATA section");
            return errorAt(q, StepParameterParser::describe(q, end) + " where an entity instance '#id=' was expected");
        }
        const char* entityStart = q;
        ++q;
        const char* digits = q;
        std::uint64_t id = 0;
        while (q < end && isDigit(*q)) {
            id = id * 10 + static_cast<std::uint64_t>(*q - '0');
            if (id > 0xFFFFFFFFu)
                return errorAt(entityStart, "entity id too large");
            ++q;
        }
        if (q == digits)
            return errorAt(entityStart, "expected an entity id after '#'");
        cur.p() = q;
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        if (cur.p() == end || *cur.p() != '=') {
            return errorAt(cur.p(), "'=' expected after #" + std::to_string(id));
        }
        ++cur.p();
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        const char* body = cur.p();
        std::optional<std::uint32_t> typeIndex;
        if (body < end && *body == '(') {
            // Complex instance: walk the partial entities to learn their names.
            ++cur.p();
            parts.clear();
            complexKey.clear();
            for (;;) {
                if (const char* bad = cur.skipSpace())
                    return errorAt(bad, "unterminated comment");
                if (cur.p() == end)
                    return errorAt(entityStart, "unterminated entity instance #" + std::to_string(id));
                if (*cur.p() == ')') {
                    ++cur.p();
                    break;
                }
                const char* nameAt = cur.p();
                std::string_view part = cur.keyword(false);
                if (part.empty())
                    return errorAt(nameAt, StepParameterParser::describe(nameAt, end) + " in complex entity instance");
                if (const char* bad = cur.skipSpace())
                    return errorAt(bad, "unterminated comment");
                if (cur.p() == end || *cur.p() != '(')
                    return errorAt(cur.p(), "'(' expected after " + std::string(part));
                long depth = 0;
                const char* r = cur.p();
                while ((r = findFirstOf<'(', ')', '\'', '/', ';'>(r, end)) < end) {
                    const char c = *r;
                    if (c == '(') {
                        ++depth;
                    } else if (c == ')') {
                        if (--depth == 0)
                            break;
                    } else if (c == '\'') {
                        const char* close = findStringEnd(r, end);
                        if (close == nullptr)
                            return errorAt(r, "unterminated string");
                        noteSwallowing(chunk, r, close);
                        r = close;
                    } else if (c == '/') {
                        if (r + 1 < end && r[1] == '*') {
                            const char* close = findCommentEnd(r, end);
                            if (close == nullptr)
                                return errorAt(r, "unterminated comment");
                            r = close + 1;
                        }
                    } else {
                        return errorAt(r, "unbalanced parentheses in entity instance #" + std::to_string(id));
                    }
                    ++r;
                }
                if (r == end)
                    return errorAt(entityStart, "unterminated entity instance #" + std::to_string(id));
                cur.p() = r + 1;
                if (!complexKey.empty())
                    complexKey.push_back(' ');
                complexKey.append(part);
                parts.emplace_back(part);
            }
            if (parts.empty())
                return errorAt(body, "empty complex entity instance");
            typeIndex = chunk.m_types->internType(complexKey, parts, true);
        } else if (auto cached = chunk.m_types->cachedType(cur.p(), end)) {
            typeIndex = cached;
        } else {
            std::string_view name = cur.keyword(false);
            if (name.empty())
                return errorAt(body,
                               StepParameterParser::describe(body, end) + " where an entity type name was expected");
            typeIndex = chunk.m_types->simpleType(name);
        }
        if (!typeIndex)
            return errorAt(body, "too many distinct entity types");

        const char* r = cur.p();
        for (;;) {
            r = findSpecial(r, end);
            if (r == end)
                return errorAt(entityStart, "unterminated entity instance #" + std::to_string(id) + " (';' missing)");
            if (*r == ';')
                break;
            if (*r == '\'') {
                const char* close = findStringEnd(r, end);
                if (close == nullptr)
                    return errorAt(r, "unterminated string");
                noteSwallowing(chunk, r, close);
                r = close + 1;
            } else if (r + 1 < end && r[1] == '*') {
                const char* close = findCommentEnd(r, end);
                if (close == nullptr)
                    return errorAt(r, "unterminated comment");
                r = close + 2;
            } else {
                ++r;
            }
        }
        const char* bodyEnd = r;
        while (bodyEnd > body && isSpace(bodyEnd[-1]))
            --bodyEnd;
        const auto offset = static_cast<std::uint64_t>(body - m_bytes.data());
        const auto length = static_cast<std::uint64_t>(bodyEnd - body);
        const auto id32 = static_cast<std::uint32_t>(id);
        if (!chunk.m_index->empty()) {
            if (id32 == chunk.m_lastId)
                return errorAt(entityStart, "duplicate entity id #" + std::to_string(id));
            if (id32 < chunk.m_lastId)
                chunk.m_sorted = false;
        }
        chunk.m_lastId = id32;
        chunk.m_index->add(id32, offset, length, *typeIndex);
        cur.p() = r + 1;
        m_bytes.releaseBefore(entityStart, chunk.m_releasedUpTo, chunk.m_releaseStep);
    }
}

std::optional<StepError> StepFile::Impl::readData(const char*& p)
{
    const char* end = m_bytes.data() + m_bytes.size();
    StepCursor cur(p, end);
    bool sorted = true;
    std::uint32_t lastId = 0;
    bool sawData = false;
    for (;;) {
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        const char* start = cur.p();
        if (start == end) {
            return errorAt(start, sawData ? "missing END-ISO-10303-21 (file truncated?)" : "missing DATA section");
        }
        std::string_view kw = cur.keyword(true);
        if (kw == "END-ISO-10303-21") {
            if (!sawData)
                return errorAt(start, "missing DATA section");
            break;
        }
        if (kw != "DATA") {
            return errorAt(start, sawData ? StepParameterParser::describe(start, end) + " after ENDSEC"
                                          : "missing DATA section");
        }
        sawData = true;
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        if (cur.p() < end && *cur.p() == '(') {
            StepParameterParser parser(cur.p(), end, m_options.m_maxNesting);
            std::vector<StepValue> ignored;
            if (!parser.list(ignored, 1))
                return errorAt(parser.failure()->m_at, parser.failure()->m_reason);
            cur.p() = parser.position();
        }
        if (auto e = expectSemicolon(cur, "DATA"))
            return e;

        if (scanInParallel(cur, sorted, lastId))
            continue;
        m_index.reserve(m_index.size() + static_cast<std::size_t>(end - cur.p()) / 64 + 16);
        Chunk chunk;
        chunk.m_types = &m_typeTable;
        chunk.m_index = &m_index;
        chunk.m_lastId = lastId;
        chunk.m_releasedUpTo = m_releasedUpTo;
        chunk.m_releaseStep = kReleaseStep;
        auto failed = scanEntities(cur, nullptr, chunk);
        if (m_suspectString == nullptr && chunk.m_suspectString != nullptr) {
            m_suspectString = chunk.m_suspectString;
            m_suspectEntity = chunk.m_suspectEntity;
            if (failed)
                nameSuspect(*failed);
        }
        if (failed)
            return failed;
        sorted = sorted && chunk.m_sorted;
        lastId = chunk.m_lastId;
        m_releasedUpTo = chunk.m_releasedUpTo;
        if (!chunk.m_sawEndsec)
            return errorAt(cur.p(), "missing ENDSEC at the end of the DATA section (file truncated?)");
    }
    if (!sorted) {
        StepEntityIndex::Duplicate duplicate;
        if (!m_index.sortById(duplicate)) {
            const char* at = m_bytes.data() + duplicate.m_laterOffset;
            // Point at the '#' of the duplicate rather than at its body.
            while (at > m_bytes.data() && *at != '#')
                --at;
            return errorAt(at, "duplicate entity id #" + std::to_string(duplicate.m_id));
        }
    }
    m_index.compactIds();
    p = cur.p();
    return std::nullopt;
}
