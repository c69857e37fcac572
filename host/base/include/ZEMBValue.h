// Option values and option sets: user options that a translation carries
// from the user through the converters to the representations.
#pragma once

#include <vector>

#include "ZEMBBaseExport.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"

class ZEMB_BASE_API ZEMBValue
{
public:
    enum Kind { None, Bool, Int, Double, Text };
    ZEMBValue() : m_kind(None), m_bool(false), m_int(0), m_double(0.0) {}
    ZEMBValue(bool value) : m_kind(Bool), m_bool(value), m_int(0), m_double(0.0) {}
    ZEMBValue(int value) : m_kind(Int), m_bool(false), m_int(value), m_double(0.0) {}
    ZEMBValue(double value) : m_kind(Double), m_bool(false), m_int(0), m_double(value) {}
    ZEMBValue(const ZEMBString& value) : m_kind(Text), m_bool(false), m_int(0), m_double(0.0), m_text(value) {}
    ZEMBValue(const char* value) : ZEMBValue(ZEMBString(value)) {}

    Kind GetKind() const { return m_kind; }
    // Conversions between kinds that do not lose meaning succeed: "true",
    // "1", "false", "0" as bool; any kind as text. ZEMB_E_FAIL otherwise,
    // with the output untouched.
    ZEMBResult GetBool(bool& value) const;
    ZEMBResult GetText(ZEMBString& value) const;
    ZEMBResult GetDouble(double& value) const;

private:
    Kind m_kind;
    bool m_bool;
    int m_int;
    double m_double;
    ZEMBString m_text;
};

class ZEMB_BASE_API ZEMBOption
{
public:
    ZEMBOption(const ZEMBString& name, const ZEMBValue& value) : m_name(name), m_value(value) {}
    ZEMBResult GetName(ZEMBString& name) const;
    ZEMBResult GetValue(bool& value) const { return m_value.GetBool(value); }
    ZEMBResult GetValue(ZEMBString& value) const { return m_value.GetText(value); }
    ZEMBResult GetValue(ZEMBValue& value) const;
    void SetValue(const ZEMBValue& value) { m_value = value; }

private:
    ZEMBString m_name;
    ZEMBValue m_value;
};

// An ordered set of named options; names are unique, and adding a name that
// is present replaces its value.
class ZEMB_BASE_API ZEMBOptions
{
public:
    ZEMBOptions();
    ZEMBOptions(const ZEMBOptions& other);
    ZEMBOptions& operator=(const ZEMBOptions& other);
    ~ZEMBOptions();

    int Size() const;
    // The options one after the other, starting again after the last; null
    // when the set is empty.
    ZEMBResult GetNext(ZEMBOption*& option);
    ZEMBResult AddOption(const ZEMBString& name, bool value);
    ZEMBResult AddOption(const ZEMBString& name, const ZEMBValue& value);
    // The option named `name` (exact), or null.
    ZEMBOption* Find(const ZEMBString& name) const;
    ZEMBOption* Get(int index) const;

private:
    std::vector<ZEMBOption*> m_options;
    int m_next;
};

// Names of the options the framework itself defines.
struct ZEMB_BASE_API ZEMBOptionName {
    static const char* const QualificationName;
    static const char* const UseQualificationName;
};
