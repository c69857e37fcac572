// Representation types name the kinds of content of a translation ("BRep",
// "Assembly", ...). A list of them is written as names separated by ",".
#pragma once

#include <string>
#include <vector>

#include "ZEMBResult.h"
#include "ZEMBString.h"
#include "ZEMBVelkanExport.h"

class ZEMB_VELKAN_API ZEMBRepType
{
public:
    ZEMBRepType() = default;
    explicit ZEMBRepType(const char* name) : m_name(name != nullptr ? name : "") {}
    const char* GetName() const { return m_name.c_str(); }
    bool operator==(const ZEMBRepType& other) const { return m_name == other.m_name; }
    bool operator!=(const ZEMBRepType& other) const { return !(*this == other); }

private:
    std::string m_name;
};

class ZEMB_VELKAN_API ZEMBRepTypes
{
public:
    ZEMBRepTypes() = default;
    // Names separated by "," (";" too); blanks around names are dropped,
    // empty names and repeats are skipped.
    explicit ZEMBRepTypes(const ZEMBString& text);

    int GetRepresentationTypeCount() const { return static_cast<int>(m_types.size()); }
    ZEMBResult GetRepresentationType(int index, ZEMBRepType& type) const;
    // A type already in the list is not added again (still ZEMB_S_OK).
    ZEMBResult Add(const ZEMBRepType& type);
    // ZEMB_E_FAIL when the type is not in the list.
    ZEMBResult Remove(const ZEMBRepType& type);
    bool DoesContain(const ZEMBRepType& type) const;
    ZEMBString ToString() const;

private:
    std::vector<ZEMBRepType> m_types;
};
