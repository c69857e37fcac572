// A small JSON reader, for the split manifest that a rerun reads back.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct AsmrepJsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind m_kind = Null;
    bool m_bool = false;
    double m_number = 0.0;
    std::string m_string;
    std::vector<AsmrepJsonValue> m_array;
    std::vector<std::pair<std::string, AsmrepJsonValue>> m_object;

    // The member named `key`, or null.
    const AsmrepJsonValue* Find(const std::string& key) const
    {
        for (const auto& member : m_object) {
            if (member.first == key) {
                return &member.second;
            }
        }
        return nullptr;
    }
    std::string Text(const std::string& key) const
    {
        const AsmrepJsonValue* value = Find(key);
        return value != nullptr && value->m_kind == String ? value->m_string : std::string();
    }
};

// Parses `text`; false with a message (and the byte offset) when it is not
// JSON. Nesting is bounded.
bool AsmrepParseJson(const std::string& text, AsmrepJsonValue& value, std::string& error);
