// A small streaming JSON writer for asmrep's --json output.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

class AsmrepJson
{
public:
    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    void Key(const std::string& key)
    {
        Separate();
        String(key);
        m_text += ':';
        m_afterKey = true;
    }
    void Value(const std::string& value)
    {
        Separate();
        String(value);
    }
    void Value(const char* value) { Value(std::string(value)); }
    void Value(long long value)
    {
        Separate();
        m_text += std::to_string(value);
    }
    void Value(int value) { Value(static_cast<long long>(value)); }
    void Value(std::size_t value) { Value(static_cast<long long>(value)); }
    void Value(double value)
    {
        Separate();
        if (!std::isfinite(value)) {
            m_text += "null";
            return;
        }
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        m_text += buffer;
    }
    void Value(bool value)
    {
        Separate();
        m_text += value ? "true" : "false";
    }
    void Null()
    {
        Separate();
        m_text += "null";
    }
    const std::string& Text() const { return m_text; }

private:
    void Open(char c)
    {
        Separate();
        m_text += c;
        m_first.push_back(true);
    }
    void Close(char c)
    {
        m_text += c;
        m_first.pop_back();
    }
    void Separate()
    {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        if (!m_first.empty()) {
            if (!m_first.back()) {
                m_text += ',';
            }
            m_first.back() = false;
        }
    }
    void String(const std::string& s)
    {
        m_text += '"';
        for (unsigned char c : s) {
            switch (c) {
            case '"': m_text += "\\\""; break;
            case '\\': m_text += "\\\\"; break;
            case '\n': m_text += "\\n"; break;
            case '\r': m_text += "\\r"; break;
            case '\t': m_text += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    m_text += buffer;
                } else {
                    m_text += static_cast<char>(c);
                }
            }
        }
        m_text += '"';
    }

    std::string m_text;
    std::vector<bool> m_first;
    bool m_afterKey = false;
};
