#include "AsmrepTestJson.h"

#include <cstdlib>

namespace
{

const TestJson& NullValue()
{
    static const TestJson null;
    return null;
}

void AppendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

class TestJsonParser
{
public:
    explicit TestJsonParser(const std::string& text) : m_text(text) {}

    bool Document(TestJson& value)
    {
        if (!Value(value, 0)) {
            return false;
        }
        Blank();
        return m_at == m_text.size() || Fail("text after the value");
    }

    std::string m_error;

private:
    bool Fail(const std::string& reason)
    {
        if (m_error.empty()) {
            m_error = "offset " + std::to_string(m_at) + ": " + reason;
        }
        return false;
    }

    void Blank()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }

    bool Word(const char* word)
    {
        std::string w(word);
        if (m_text.compare(m_at, w.size(), w) != 0) {
            return Fail("unexpected character");
        }
        m_at += w.size();
        return true;
    }

    bool Hex4(unsigned long& code)
    {
        if (m_at + 4 > m_text.size()) {
            return Fail("short \\u escape");
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned long>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned long>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned long>(c - 'A' + 10);
            } else {
                return Fail("bad hex digit in \\u escape");
            }
        }
        return true;
    }

    bool StringBody(std::string& out)
    {
        ++m_at; // opening quote
        while (m_at < m_text.size()) {
            char c = m_text[m_at++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return Fail("control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) {
                break;
            }
            char e = m_text[m_at++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned long code = 0;
                if (!Hex4(code)) {
                    return false;
                }
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned long low = 0;
                    if (m_text.compare(m_at, 2, "\\u") != 0) {
                        return Fail("lone high surrogate");
                    }
                    m_at += 2;
                    if (!Hex4(low) || low < 0xDC00 || low >= 0xE000) {
                        return Fail("bad low surrogate");
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return Fail("lone low surrogate");
                }
                AppendUtf8(out, code);
                break;
            }
            default: return Fail("unknown escape");
            }
        }
        return Fail("unterminated string");
    }

    bool Value(TestJson& value, int depth)
    {
        if (depth > 200) {
            return Fail("nested too deeply");
        }
        Blank();
        if (m_at >= m_text.size()) {
            return Fail("value expected");
        }
        char c = m_text[m_at];
        if (c == '{') {
            value.m_kind = TestJson::Kind::Object;
            ++m_at;
            Blank();
            if (m_at < m_text.size() && m_text[m_at] == '}') {
                ++m_at;
                return true;
            }
            for (;;) {
                Blank();
                if (m_at >= m_text.size() || m_text[m_at] != '"') {
                    return Fail("member name expected");
                }
                std::string key;
                if (!StringBody(key)) {
                    return false;
                }
                Blank();
                if (m_at >= m_text.size() || m_text[m_at] != ':') {
                    return Fail("':' expected");
                }
                ++m_at;
                TestJson member;
                if (!Value(member, depth + 1)) {
                    return false;
                }
                if (!value.m_members.emplace(key, std::move(member)).second) {
                    return Fail("duplicate member " + key);
                }
                Blank();
                if (m_at < m_text.size() && m_text[m_at] == ',') {
                    ++m_at;
                    continue;
                }
                if (m_at < m_text.size() && m_text[m_at] == '}') {
                    ++m_at;
                    return true;
                }
                return Fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            value.m_kind = TestJson::Kind::Array;
            ++m_at;
            Blank();
            if (m_at < m_text.size() && m_text[m_at] == ']') {
                ++m_at;
                return true;
            }
            for (;;) {
                TestJson item;
                if (!Value(item, depth + 1)) {
                    return false;
                }
                value.m_items.push_back(std::move(item));
                Blank();
                if (m_at < m_text.size() && m_text[m_at] == ',') {
                    ++m_at;
                    continue;
                }
                if (m_at < m_text.size() && m_text[m_at] == ']') {
                    ++m_at;
                    return true;
                }
                return Fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            value.m_kind = TestJson::Kind::String;
            return StringBody(value.m_string);
        }
        if (c == 't' || c == 'f') {
            value.m_kind = TestJson::Kind::Bool;
            value.m_bool = c == 't';
            return Word(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            value.m_kind = TestJson::Kind::Null;
            return Word("null");
        }
        // Numbers: strtod accepts more than JSON does (hex, inf), so the
        // characters are checked against JSON's grammar first.
        std::size_t start = m_at;
        if (m_text[m_at] == '-') {
            ++m_at;
        }
        std::size_t digits = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            ++m_at;
        }
        if (m_at == digits || (m_text[digits] == '0' && m_at - digits > 1)) {
            return Fail("malformed number");
        }
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            std::size_t fraction = ++m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
                ++m_at;
            }
            if (m_at == fraction) {
                return Fail("malformed number");
            }
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) {
                ++m_at;
            }
            std::size_t exponent = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
                ++m_at;
            }
            if (m_at == exponent) {
                return Fail("malformed number");
            }
        }
        value.m_kind = TestJson::Kind::Number;
        value.m_number = std::strtod(m_text.substr(start, m_at - start).c_str(), nullptr);
        return true;
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

bool TestJson::Parse(const std::string& text, TestJson& value, std::string& error)
{
    value = TestJson();
    TestJsonParser parser(text);
    if (!parser.Document(value)) {
        error = parser.m_error;
        return false;
    }
    return true;
}

const TestJson& TestJson::operator[](const std::string& key) const
{
    auto found = m_members.find(key);
    return found != m_members.end() ? found->second : NullValue();
}

const TestJson& TestJson::operator[](std::size_t index) const
{
    return index < m_items.size() ? m_items[index] : NullValue();
}
