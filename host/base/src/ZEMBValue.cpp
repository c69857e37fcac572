/*
 * Converts option values between kinds and keeps a set of named options, held as heap objects that
 * the set owns. The value getters switch on the stored kind and leave the output untouched when
 * they return ZEMB_E_FAIL. Adding goes through Find, so a name occurs once in a set, and the
 * pointers that Find, Get and GetNext hand out stay the property of the set.
 */
#include "ZEMBValue.h"

#include <cstdlib>
#include <string>

const char* const ZEMBOptionName::QualificationName = "QualificationName";
const char* const ZEMBOptionName::UseQualificationName = "UseQualificationName";

ZEMBResult ZEMBValue::GetBool(bool& value) const
{
    switch (m_kind) {
    case Bool: value = m_bool; return ZEMB_S_OK;
    case Int: value = m_int != 0; return ZEMB_S_OK;
    case Text: {
        // Text is stricter than Int: Int 2 reads as true, but the text "2" fails.
        if (m_text.compareToIgnoreCase(ZEMBString("true")) == 0 || m_text.equals(ZEMBString("1"))) {
            value = true;
            return ZEMB_S_OK;
        }
        if (m_text.compareToIgnoreCase(ZEMBString("false")) == 0 || m_text.equals(ZEMBString("0"))) {
            value = false;
            return ZEMB_S_OK;
        }
        return ZEMB_E_FAIL;
    }
    default: return ZEMB_E_FAIL;
    }
}

ZEMBResult ZEMBValue::GetText(ZEMBString& value) const
{
    switch (m_kind) {
    case Text: value = m_text; return ZEMB_S_OK;
    case Bool: value = ZEMBString(m_bool ? "true" : "false"); return ZEMB_S_OK;
    case Int: value = ZEMBStringFromInteger(m_int); return ZEMB_S_OK;
    // std::to_string writes six decimals, so 0.0000001 becomes "0.000000".
    case Double: value = ZEMBString(std::to_string(m_double).c_str()); return ZEMB_S_OK;
    default: return ZEMB_E_FAIL;
    }
}

ZEMBResult ZEMBValue::GetDouble(double& value) const
{
    switch (m_kind) {
    case Double: value = m_double; return ZEMB_S_OK;
    case Int: value = m_int; return ZEMB_S_OK;
    case Text: {
        std::string text = m_text.toUtf8();
        char* end = nullptr;
        double parsed = std::strtod(text.c_str(), &end);
        // For "2.5mm" end stops at "m", so the text fails. Empty text needs its own test, because
        // there end already points at the terminating zero.
        if (text.empty() || end == nullptr || *end != 0) {
            return ZEMB_E_FAIL;
        }
        value = parsed;
        return ZEMB_S_OK;
    }
    default: return ZEMB_E_FAIL;
    }
}

ZEMBResult ZEMBOption::GetName(ZEMBString& name) const
{
    name = m_name;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBOption::GetValue(ZEMBValue& value) const
{
    value = m_value;
    return ZEMB_S_OK;
}

ZEMBOptions::ZEMBOptions() : m_next(0)
{
}

ZEMBOptions::ZEMBOptions(const ZEMBOptions& other) : m_next(0)
{
    for (ZEMBOption* option : other.m_options) {
        // Each option is cloned because both destructors delete what their list holds.
        m_options.push_back(new ZEMBOption(*option));
    }
}

ZEMBOptions& ZEMBOptions::operator=(const ZEMBOptions& other)
{
    if (this != &other) {
        // After the swap, copy destroys the former options, so pointers obtained from this set
        // before the assignment become invalid.
        ZEMBOptions copy(other);
        std::swap(m_options, copy.m_options);
        m_next = 0;
    }
    return *this;
}

ZEMBOptions::~ZEMBOptions()
{
    for (ZEMBOption* option : m_options) {
        delete option;
    }
}

int ZEMBOptions::Size() const
{
    return static_cast<int>(m_options.size());
}

ZEMBResult ZEMBOptions::GetNext(ZEMBOption*& option)
{
    if (m_options.empty()) {
        option = nullptr;
        return ZEMB_E_FAIL;
    }
    // The end is not reported: with two options the third call returns the first again, so a
    // caller bounds its loop with Size().
    if (m_next >= Size()) {
        m_next = 0;
    }
    option = m_options[static_cast<std::size_t>(m_next++)];
    return ZEMB_S_OK;
}

ZEMBResult ZEMBOptions::AddOption(const ZEMBString& name, bool value)
{
    return AddOption(name, ZEMBValue(value));
}

ZEMBResult ZEMBOptions::AddOption(const ZEMBString& name, const ZEMBValue& value)
{
    if (name.length() == 0) {
        return ZEMB_E_FAIL;
    }
    if (ZEMBOption* present = Find(name)) {
        // Replacing in place keeps the option's position and pointers to it valid.
        present->SetValue(value);
        return ZEMB_S_OK;
    }
    m_options.push_back(new ZEMBOption(name, value));
    return ZEMB_S_OK;
}

ZEMBOption* ZEMBOptions::Find(const ZEMBString& name) const
{
    for (ZEMBOption* option : m_options) {
        ZEMBString optionName;
        option->GetName(optionName);
        // Names match by equals, unlike the case-blind "true" and "false" in GetBool.
        if (optionName.equals(name)) {
            return option;
        }
    }
    return nullptr;
}

ZEMBOption* ZEMBOptions::Get(int index) const
{
    return index >= 0 && index < Size() ? m_options[static_cast<std::size_t>(index)] : nullptr;
}
