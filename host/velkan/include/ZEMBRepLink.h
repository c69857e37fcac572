// Links between the entities of a source and what a translation made of
// them. Importers declare links to the converter's rep linker, which keeps
// its own copy of each.
#pragma once

#include <vector>

#include "ZEMBIdentifier.h"
#include "ZEMBResult.h"
#include "ZEMBVelkanExport.h"

class ZEMBRepLink
{
public:
    ZEMBRepLink(const ZEMBIdentifier& source, const ZEMBIdentifiers& targets) : m_source(source), m_targets(targets) {}
    const ZEMBIdentifier& GetSource() const { return m_source; }
    const ZEMBIdentifiers& GetTargets() const { return m_targets; }

private:
    ZEMBIdentifier m_source;
    ZEMBIdentifiers m_targets;
};

class ZEMB_VELKAN_API ZEMBRepLinker
{
public:
    virtual ~ZEMBRepLinker();
    virtual ZEMBResult AddLink(const ZEMBRepLink& link);
    int GetLinkCount() const { return static_cast<int>(m_links.size()); }
    const ZEMBRepLink& GetLink(int index) const { return m_links[static_cast<std::size_t>(index)]; }
    void Clear() { m_links.clear(); }

private:
    std::vector<ZEMBRepLink> m_links;
};
