// Reads the HEADER section of a file being indexed into its StepHeader.

#include "StepFileImpl.h"

#include "StepParameterParser.h"
#include "StepText.h"

#include <vector>

namespace
{

std::vector<std::u16string> stringList(const StepValue& v, const StepLegacyEncoding& enc)
{
    std::vector<std::u16string> out;
    for (const auto& item : v.items())
        out.push_back(item.decodedString(enc));
    return out;
}

} // namespace

std::optional<StepError> StepFile::Impl::readHeader(const char*& p)
{
    const char* end = m_bytes.data() + m_bytes.size();
    StepCursor cur(p, end);
    if (const char* bad = cur.skipSpace())
        return errorAt(bad, "unterminated comment");
    const char* headerStart = cur.p();
    if (cur.keyword(true) != "HEADER")
        return errorAt(headerStart, "missing HEADER section");
    if (auto e = expectSemicolon(cur, "HEADER"))
        return e;
    const auto& enc = m_options.m_legacyEncoding;
    for (;;) {
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        const char* start = cur.p();
        if (start == end)
            return errorAt(start, "missing ENDSEC at the end of the HEADER section");
        std::string_view name = cur.keyword(true);
        if (name.empty())
            return errorAt(start, StepParameterParser::describe(start, end) + " in the HEADER section");
        if (name == "ENDSEC") {
            if (auto e = expectSemicolon(cur, "ENDSEC"))
                return e;
            break;
        }
        if (name == "DATA")
            return errorAt(start, "missing ENDSEC at the end of the HEADER section");
        StepParameterParser parser(cur.p(), end, m_options.m_maxNesting);
        std::vector<StepValue> params;
        if (!parser.list(params, 1) || !parser.expect(';', "';' expected after header entity")) {
            const auto& f = *parser.failure();
            return errorAt(f.m_at, f.m_reason);
        }
        cur.p() = parser.position();
        auto str = [&](std::size_t i) { return i < params.size() ? params[i].decodedString(enc) : std::u16string(); };
        if (name == "FILE_DESCRIPTION") {
            if (!params.empty())
                m_header.m_descriptions = stringList(params[0], enc);
            m_header.m_implementationLevel = str(1);
        } else if (name == "FILE_NAME") {
            m_header.m_name = str(0);
            m_header.m_timeStamp = str(1);
            if (params.size() > 2)
                m_header.m_authors = stringList(params[2], enc);
            if (params.size() > 3)
                m_header.m_organizations = stringList(params[3], enc);
            m_header.m_preprocessorVersion = str(4);
            m_header.m_originatingSystem = str(5);
            m_header.m_authorization = str(6);
        } else if (name == "FILE_SCHEMA") {
            if (!params.empty()) {
                for (const auto& s : stringList(params[0], enc))
                    m_header.m_schemas.push_back(utf16ToUtf8(s));
            }
        }
    }
    m_header.m_rawText.assign(headerStart, cur.p());
    m_headerEnd = static_cast<std::uint64_t>(cur.p() - m_bytes.data());
    p = cur.p();
    return std::nullopt;
}
