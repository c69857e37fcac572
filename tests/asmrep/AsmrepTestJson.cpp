/*
 * Parses JSON text with nlohmann-json and copies the result into the plain TestJson tree, which
 * keeps that library's types out of the header. Parse reads the whole document first, watching the
 * keys through a callback, and only then has TestJsonBuilder fill the value. The index operators
 * return references into that tree, or to one shared null, so what they return from the tree must
 * not outlive it.
 */
#include "AsmrepTestJson.h"

#include <set>

#include <nlohmann/json.hpp>

namespace
{

const TestJson& NullValue()
{
    static const TestJson null;
    return null;
}

} // namespace

// Stands outside the unnamed namespace because the friend declaration in TestJson names a struct
// of the global namespace.
struct TestJsonBuilder {
    static void Build(const nlohmann::json& from, TestJson& to)
    {
        switch (from.type()) {
        case nlohmann::json::value_t::boolean:
            to.m_kind = TestJson::Kind::Bool;
            to.m_bool = from.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            to.m_kind = TestJson::Kind::Number;
            to.m_number = from.get<double>();
            // A fraction is cut toward zero, so 2.7 gives 2; whole numbers are read directly
            // because a double cannot hold every one beyond 2^53.
            to.m_integer = from.is_number_float() ? static_cast<long long>(to.m_number) : from.get<long long>();
            break;
        case nlohmann::json::value_t::string:
            to.m_kind = TestJson::Kind::String;
            to.m_string = from.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            to.m_kind = TestJson::Kind::Array;
            for (const nlohmann::json& item : from) {
                Build(item, to.m_items.emplace_back());
            }
            break;
        case nlohmann::json::value_t::object:
            to.m_kind = TestJson::Kind::Object;
            for (const auto& member : from.items()) {
                Build(member.value(), to.m_members[member.key()]);
            }
            break;
        default: to.m_kind = TestJson::Kind::Null;
        }
    }
};

bool TestJson::Parse(const std::string& text, TestJson& value, std::string& error)
{
    // Clears the result first, so a failed parse leaves a null value and not an earlier one.
    value = TestJson();
    // nlohmann-json keeps the last of two equal keys; a member written twice
    // is a fault of the writer, so the keys of each open object are kept.
    std::vector<std::set<std::string>> open;
    std::string duplicate;
    // The second "a" in {"a":1,"a":2} fails to insert and is recorded; a nested object has a set
    // of its own, so {"a":{"a":1}} passes.
    auto keys = [&open, &duplicate](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::object_start) {
            open.emplace_back();
        } else if (event == nlohmann::json::parse_event_t::object_end && !open.empty()) {
            open.pop_back();
        } else if (event == nlohmann::json::parse_event_t::key && !open.empty() &&
                   !open.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
            duplicate = parsed.get<std::string>();
        }
        return true;
    };
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text, keys);
    } catch (const nlohmann::json::exception& failure) {
        error = failure.what();
        return false;
    }
    if (!duplicate.empty()) {
        error = "duplicate member " + duplicate;
        return false;
    }
    TestJsonBuilder::Build(parsed, value);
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
