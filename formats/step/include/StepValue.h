// A decoded parameter of an entity instance, and the decoded instance
// itself. StepFile produces these on demand for single entities; the
// product structure and later writers read attributes through them.
#pragma once

#include "StepText.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class StepValueKind : std::uint8_t {
    Unset,   // $
    Derived, // *
    Integer,
    Real,
    String,
    Enumeration, // .NAME. (text without the dots)
    Binary,      // "..." (text without the quotes)
    Reference,   // #id
    List,
    Typed, // NAME(value): text is the type name, items has one element
};

class StepValue
{
public:
    StepValue() = default;
    static StepValue makeSimple(StepValueKind kind)
    {
        StepValue v;
        v.m_kind = kind;
        return v;
    }
    static StepValue makeInteger(std::int64_t value);
    static StepValue makeReal(double value);
    static StepValue makeText(StepValueKind kind, std::string text);
    static StepValue makeReference(std::uint64_t id);
    static StepValue makeList(std::vector<StepValue> items);
    static StepValue makeTyped(std::string typeName, std::vector<StepValue> items);

    StepValueKind kind() const { return m_kind; }
    bool isUnset() const { return m_kind == StepValueKind::Unset; }
    bool isReference() const { return m_kind == StepValueKind::Reference; }
    bool isNumber() const { return m_kind == StepValueKind::Integer || m_kind == StepValueKind::Real; }

    std::uint64_t reference() const { return m_kind == StepValueKind::Reference ? m_integer : 0; }
    std::int64_t integer() const { return m_kind == StepValueKind::Integer ? static_cast<std::int64_t>(m_integer) : 0; }
    // Integers read as reals too: writers put "0" where a real is due.
    double number() const;
    // Raw text: string contents still escaped, enumeration name, binary digits, type name.
    const std::string& text() const { return m_text; }
    std::u16string decodedString(const StepLegacyEncoding& fallback = StepLegacyEncoding::Latin1) const;
    const std::vector<StepValue>& items() const { return m_items; }

    // The string inside a typed value such as IDENTIFIER('x') or a plain string.
    const StepValue* unwrapTyped() const;

private:
    StepValueKind m_kind = StepValueKind::Unset;
    std::uint64_t m_integer = 0;
    double m_real = 0.0;
    std::string m_text;
    std::vector<StepValue> m_items;
};

// One partial entity: the whole instance for a simple instance, one of the
// parts of a complex instance "(A(...) B(...))".
struct StepPartialEntity {
    std::string m_typeName;
    std::vector<StepValue> m_parameters;
};

struct StepEntityInstance {
    std::uint64_t m_id = 0;
    bool m_complex = false;
    std::vector<StepPartialEntity> m_parts;

    const StepPartialEntity* part(std::string_view typeName) const;
    // Parameters of the first part, or of the named part of a complex instance.
    const std::vector<StepValue>& parameters() const;
};
