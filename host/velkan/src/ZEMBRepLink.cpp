/*
 * Collects links in call order, keeps duplicates and reports success.
 */
#include "ZEMBRepLink.h"

ZEMBRepLinker::~ZEMBRepLinker() = default;

ZEMBResult ZEMBRepLinker::AddLink(const ZEMBRepLink& link)
{
    m_links.push_back(link);
    return ZEMB_S_OK;
}
