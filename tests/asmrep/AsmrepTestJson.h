// The tests' view of asmrep's --json output and manifests, read with
// nlohmann-json so the tests do not read the tool's output with the tool's
// own code. Reading fails on anything that is not strict JSON, and on an
// object with a member twice.
#pragma once

#include <map>
#include <string>
#include <vector>

class TestJson
{
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // Parses `text` (one value, blanks around it allowed); on a syntax
    // error returns false and `error` says where.
    static bool Parse(const std::string& text, TestJson& value, std::string& error);

    Kind GetKind() const { return m_kind; }
    bool IsNull() const { return m_kind == Kind::Null; }
    bool Bool() const { return m_bool; }
    double Number() const { return m_number; }
    long long Integer() const { return m_integer; }
    const std::string& String() const { return m_string; }
    const std::vector<TestJson>& Items() const { return m_items; }
    std::size_t Size() const { return m_kind == Kind::Object ? m_members.size() : m_items.size(); }
    bool Has(const std::string& key) const { return m_members.count(key) != 0; }
    // The member `key`; a shared null value when there is none, so chains
    // like json["a"]["b"] fail as an assertion, not as a crash.
    const TestJson& operator[](const std::string& key) const;
    const TestJson& operator[](std::size_t index) const;

private:
    friend struct TestJsonBuilder;
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    double m_number = 0;
    long long m_integer = 0;
    std::string m_string;
    std::vector<TestJson> m_items;
    std::map<std::string, TestJson> m_members;
};
