/*
 * Builds tagged parameter values and reads them back, and looks up the parts of an entity
 * instance. Each factory sets the kind together with the fields that kind uses, and the readers
 * check the kind before touching them. Text stays raw until decodedString() is called with an
 * encoding.
 */
#include "StepValue.h"

#include <utility>

StepValue StepValue::makeInteger(std::int64_t value)
{
    StepValue v;
    v.m_kind = StepValueKind::Integer;
    // Stored as unsigned bits in the field that also holds reference ids; number() casts back, so
    // -1 survives.
    v.m_integer = static_cast<std::uint64_t>(value);
    return v;
}

StepValue StepValue::makeReal(double value)
{
    StepValue v;
    v.m_kind = StepValueKind::Real;
    v.m_real = value;
    return v;
}

StepValue StepValue::makeText(StepValueKind kind, std::string text)
{
    StepValue v;
    v.m_kind = kind;
    v.m_text = std::move(text);
    return v;
}

StepValue StepValue::makeReference(std::uint64_t id)
{
    StepValue v;
    v.m_kind = StepValueKind::Reference;
    v.m_integer = id;
    return v;
}

StepValue StepValue::makeList(std::vector<StepValue> items)
{
    StepValue v;
    v.m_kind = StepValueKind::List;
    v.m_items = std::move(items);
    return v;
}

StepValue StepValue::makeTyped(std::string typeName, std::vector<StepValue> items)
{
    StepValue v;
    v.m_kind = StepValueKind::Typed;
    v.m_text = std::move(typeName);
    v.m_items = std::move(items);
    return v;
}

double StepValue::number() const
{
    if (m_kind == StepValueKind::Real)
        return m_real;
    if (m_kind == StepValueKind::Integer)
        return static_cast<double>(static_cast<std::int64_t>(m_integer));
    // A typed value with one item counts as that item. Anything not numeric gives 0.0, which
    // callers cannot tell from a real zero.
    if (m_kind == StepValueKind::Typed && m_items.size() == 1)
        return m_items[0].number();
    return 0.0;
}

std::u16string StepValue::decodedString(const StepLegacyEncoding& fallback) const
{
    const StepValue* v = unwrapTyped();
    if (v == nullptr || v->m_kind != StepValueKind::String)
        return {};
    return decodeStepString(v->m_text, fallback);
}

const StepValue* StepValue::unwrapTyped() const
{
    const StepValue* v = this;
    // Typed values nest only a few levels in practice; the bound keeps a
    // hostile file from walking forever.
    for (int depth = 0; depth < 8 && v->m_kind == StepValueKind::Typed; ++depth) {
        // Only a wrapper around exactly one value can be unwrapped. After eight levels the result
        // may still be Typed, so callers must check its kind.
        if (v->m_items.size() != 1)
            return nullptr;
        v = &v->m_items[0];
    }
    return v;
}

const StepPartialEntity* StepEntityInstance::part(std::string_view typeName) const
{
    // The first part with exactly this name wins; the pointer stays owned by the instance.
    for (const auto& p : m_parts) {
        if (p.m_typeName == typeName)
            return &p;
    }
    return nullptr;
}

const std::vector<StepValue>& StepEntityInstance::parameters() const
{
    // A static empty list lets an instance without parts return a valid reference. Otherwise only
    // the first part's parameters are returned.
    static const std::vector<StepValue> kEmpty;
    return m_parts.empty() ? kEmpty : m_parts.front().m_parameters;
}
