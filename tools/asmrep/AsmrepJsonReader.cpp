/*
 * Turns JSON text into a tree of AsmrepJsonValue by recursive descent. AsmrepParseJson resets the
 * result and hands it to a Parser, whose Document reads one value and then insists that nothing
 * but white space follows. Value picks the form from the first character and calls itself for
 * members and elements. The methods share one cursor, m_at, which moves forward; a failure travels
 * up as false while m_error keeps the message, and Document adds the byte offset where reading
 * stopped.
 */
#include "AsmrepJsonReader.h"

#include <cstdlib>

namespace
{

class Parser
{
public:
    // Keeps a reference, not a copy, so the text must outlive the parser.
    explicit Parser(const std::string& text) : m_text(text) {}

    bool Document(AsmrepJsonValue& value, std::string& error)
    {
        // The offset is where the cursor stopped: `[1 2]` fails at byte 3, on the 2, and an
        // unterminated string fails at the end of the text.
        if (!Value(value, 0)) {
            error = m_error + " at byte " + std::to_string(m_at);
            return false;
        }
        Space();
        if (m_at != m_text.size()) {
            error = "unexpected text after the value at byte " + std::to_string(m_at);
            return false;
        }
        return true;
    }

private:
    void Space()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }
    // Returns false so that a caller can record the message and give up in one statement.
    bool Fail(const char* message)
    {
        m_error = message;
        return false;
    }
    bool Literal(const char* word)
    {
        std::size_t n = std::char_traits<char>::length(word);
        // compare cuts the range to what is left of the text, so a word broken off at the end
        // differs instead of being read past.
        if (m_text.compare(m_at, n, word) != 0) {
            return Fail("unknown literal");
        }
        m_at += n;
        return true;
    }
    // Expects the cursor on the opening quote and leaves it behind the closing one. Characters are
    // appended to `out`, so callers pass an empty string.
    bool StringValue(std::string& out)
    {
        ++m_at;
        while (m_at < m_text.size()) {
            char c = m_text[m_at++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (m_at >= m_text.size()) {
                break;
            }
            char e = m_text[m_at++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (m_at + 4 > m_text.size()) {
                    return Fail("short \\u escape");
                }
                unsigned code = static_cast<unsigned>(std::strtoul(m_text.substr(m_at, 4).c_str(), nullptr, 16));
                m_at += 4;
                // A high surrogate is joined with the low one in the escape right after it. D83D
                // and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the cursor then
                // skips the six characters of the second escape.
                if (code >= 0xD800 && code <= 0xDBFF && m_text.compare(m_at, 2, "\\u") == 0 &&
                    m_at + 6 <= m_text.size()) {
                    unsigned low = static_cast<unsigned>(std::strtoul(m_text.substr(m_at + 2, 4).c_str(), nullptr, 16));
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        m_at += 6;
                    }
                }
                Utf8(code, out);
                break;
            }
            // An escaped quote, backslash or slash stands for itself.
            default: out += e;
            }
        }
        return Fail("unterminated string");
    }
    // The lead byte carries the high bits and each further byte six more: 0xE9 becomes C3 A9, and
    // 0x1F600 becomes F0 9F 98 80.
    static void Utf8(unsigned c, std::string& out)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Needs a freshly made value, since null and false rely on its defaults. After a failure the
    // value may be half filled.
    bool Value(AsmrepJsonValue& value, int depth)
    {
        // The outermost value has depth 0, so 65 arrays can be nested and the 66th fails. The
        // limit bounds the recursion and with it the stack.
        if (depth > 64) {
            return Fail("nested too deep");
        }
        Space();
        if (m_at >= m_text.size()) {
            return Fail("unexpected end");
        }
        char c = m_text[m_at];
        if (c == '{') {
            value.m_kind = AsmrepJsonValue::Object;
            ++m_at;
            Space();
            if (m_at < m_text.size() && m_text[m_at] == '}') {
                ++m_at;
                return true;
            }
            while (true) {
                Space();
                if (m_at >= m_text.size() || m_text[m_at] != '"') {
                    return Fail("expected a key");
                }
                std::string key;
                if (!StringValue(key)) {
                    return false;
                }
                Space();
                if (m_at >= m_text.size() || m_text[m_at] != ':') {
                    return Fail("expected ':'");
                }
                ++m_at;
                AsmrepJsonValue member;
                if (!Value(member, depth + 1)) {
                    return false;
                }
                // Members keep the order of the text, and a repeated key is stored again; Find
                // then returns the first.
                value.m_object.emplace_back(key, std::move(member));
                Space();
                // A comma leads back to the check for a key, so a comma right before the closing
                // brace is refused.
                if (m_at < m_text.size() && m_text[m_at] == ',') {
                    ++m_at;
                    continue;
                }
                if (m_at < m_text.size() && m_text[m_at] == '}') {
                    ++m_at;
                    return true;
                }
                return Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            value.m_kind = AsmrepJsonValue::Array;
            ++m_at;
            Space();
            if (m_at < m_text.size() && m_text[m_at] == ']') {
                ++m_at;
                return true;
            }
            while (true) {
                AsmrepJsonValue element;
                if (!Value(element, depth + 1)) {
                    return false;
                }
                value.m_array.push_back(std::move(element));
                Space();
                if (m_at < m_text.size() && m_text[m_at] == ',') {
                    ++m_at;
                    continue;
                }
                if (m_at < m_text.size() && m_text[m_at] == ']') {
                    ++m_at;
                    return true;
                }
                return Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            value.m_kind = AsmrepJsonValue::String;
            return StringValue(value.m_string);
        }
        if (c == 't') {
            value.m_kind = AsmrepJsonValue::Bool;
            value.m_bool = true;
            return Literal("true");
        }
        if (c == 'f') {
            value.m_kind = AsmrepJsonValue::Bool;
            return Literal("false");
        }
        if (c == 'n') {
            return Literal("null");
        }
        // What is left must be a number. strtod stops at the first character that does not fit, at
        // the latest at the terminator c_str supplies. If it consumes nothing there is no value
        // here, which is also how `[1,]` ends.
        const char* begin = m_text.c_str() + m_at;
        char* end = nullptr;
        value.m_number = std::strtod(begin, &end);
        if (end == begin) {
            return Fail("unexpected character");
        }
        value.m_kind = AsmrepJsonValue::Number;
        m_at += static_cast<std::size_t>(end - begin);
        return true;
    }

    const std::string& m_text;
    std::size_t m_at = 0;
    std::string m_error;
};

} // namespace

bool AsmrepParseJson(const std::string& text, AsmrepJsonValue& value, std::string& error)
{
    Parser parser(text);
    // Parsing appends to the members and elements, so a value used before must be emptied first.
    value = AsmrepJsonValue();
    return parser.Document(value, error);
}
