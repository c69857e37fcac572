/*
 * Keeps an ordered list of representation types without duplicates, built from text or by Add. The
 * order matters because a conversion works through the types by index.
 */
#include "ZEMBRepType.h"

#include <algorithm>

ZEMBRepTypes::ZEMBRepTypes(const ZEMBString& text)
{
    std::string all = text.toUtf8();
    std::size_t start = 0;
    // "A, B;;A" gives the pieces "A", " B", "" and "A"; after trimming, dropping the empty piece
    // and refusing the repeat, the list is A, B.
    while (start <= all.size()) {
        std::size_t end = all.find_first_of(",;", start);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string name = all.substr(start, end - start);
        std::size_t first = name.find_first_not_of(" \t");
        std::size_t last = name.find_last_not_of(" \t");
        if (first != std::string::npos) {
            Add(ZEMBRepType(name.substr(first, last - first + 1).c_str()));
        }
        // For the last piece this moves past the end of the text, which ends the loop.
        start = end + 1;
    }
}

ZEMBResult ZEMBRepTypes::GetRepresentationType(int index, ZEMBRepType& type) const
{
    if (index < 0 || index >= GetRepresentationTypeCount()) {
        return ZEMB_E_FAIL;
    }
    type = m_types[static_cast<std::size_t>(index)];
    return ZEMB_S_OK;
}

ZEMBResult ZEMBRepTypes::Add(const ZEMBRepType& type)
{
    // A repeat counts as success and keeps its first position, so a type is not converted twice.
    if (!DoesContain(type)) {
        m_types.push_back(type);
    }
    return ZEMB_S_OK;
}

ZEMBResult ZEMBRepTypes::Remove(const ZEMBRepType& type)
{
    auto found = std::find(m_types.begin(), m_types.end(), type);
    if (found == m_types.end()) {
        return ZEMB_E_FAIL;
    }
    m_types.erase(found);
    return ZEMB_S_OK;
}

bool ZEMBRepTypes::DoesContain(const ZEMBRepType& type) const
{
    return std::find(m_types.begin(), m_types.end(), type) != m_types.end();
}

// Joins the names with commas, a form that the text constructor can split again.
ZEMBString ZEMBRepTypes::ToString() const
{
    std::string text;
    for (std::size_t i = 0; i < m_types.size(); ++i) {
        if (i > 0) {
            text += ",";
        }
        text += m_types[i].GetName();
    }
    return ZEMBString(text.c_str());
}
