// A length unit, as the size of one unit in millimetres. The zero value
// means that no unit is known.
#pragma once

#include "ZEMBString.h"

class ZEMBUnit
{
public:
    ZEMBUnit() : m_millimetres(0.0) {}
    explicit ZEMBUnit(double millimetres, const ZEMBString& name = ZEMBString())
        : m_millimetres(millimetres), m_name(name)
    {
    }
    double GetMillimetres() const { return m_millimetres; }
    const ZEMBString& GetName() const { return m_name; }
    bool IsZero() const { return m_millimetres == 0.0; }
    bool operator==(const ZEMBUnit& other) const { return m_millimetres == other.m_millimetres; }
    bool operator!=(const ZEMBUnit& other) const { return !(*this == other); }

    static ZEMBUnit Millimetre() { return ZEMBUnit(1.0, ZEMBString("mm")); }
    static ZEMBUnit Metre() { return ZEMBUnit(1000.0, ZEMBString("m")); }
    static ZEMBUnit Inch() { return ZEMBUnit(25.4, ZEMBString("inch")); }

private:
    double m_millimetres;
    ZEMBString m_name;
};
