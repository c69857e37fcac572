/*
 * Counts an object's references and deletes it when the last one is lowered.
 */
#include "ZEMBReferenceCount.h"

ZEMBReferenceCount::~ZEMBReferenceCount() = default;

std::uint64_t ZEMBReferenceCount::RaiseReference()
{
    return ++m_references;
}

std::uint64_t ZEMBReferenceCount::LowerReference()
{
    // A count already at zero is not decremented, but the object is still deleted.
    if (m_references == 0 || --m_references == 0) {
        delete this;
        return 0;
    }
    return m_references;
}

const char* ZEMBReferenceCount::GetName()
{
    return "ZEMBReferenceCount";
}
