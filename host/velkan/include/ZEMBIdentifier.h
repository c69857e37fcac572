// Identifiers of the entities of a representation (component instances,
// definitions, component definition paths, part entities). The first data
// word, the entity handle, is an identifier's identity: two identifiers with
// the same handle name the same entity. The second word is free for the
// representation that hands the identifier out.
#pragma once

#include <cstdint>
#include <vector>

#include "ZEMBVelkanExport.h"

class ZEMBIdentifier
{
public:
    ZEMBIdentifier() : m_entityHandle(0), m_data(0), m_valid(false) {}
    explicit ZEMBIdentifier(std::uint64_t entityHandle, std::uint64_t data = 0)
        : m_entityHandle(entityHandle), m_data(data), m_valid(true)
    {
    }

    bool IsValid() const { return m_valid; }
    std::uint64_t GetEntityHandle() const { return m_entityHandle; }
    std::uint64_t GetData() const { return m_data; }
    bool operator==(const ZEMBIdentifier& other) const
    {
        return m_valid == other.m_valid && m_entityHandle == other.m_entityHandle && m_data == other.m_data;
    }
    bool operator!=(const ZEMBIdentifier& other) const { return !(*this == other); }

private:
    std::uint64_t m_entityHandle;
    std::uint64_t m_data;
    bool m_valid;
};

class ZEMBIdentifiers
{
public:
    void add(const ZEMBIdentifier& identifier) { m_identifiers.push_back(identifier); }
    int GetCount() const { return static_cast<int>(m_identifiers.size()); }
    const ZEMBIdentifier& Get(int index) const { return m_identifiers[static_cast<std::size_t>(index)]; }

private:
    std::vector<ZEMBIdentifier> m_identifiers;
};
