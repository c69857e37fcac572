/*
 * Holds a 4 by 4 matrix, row after row with the translation in the last column, and copies it or
 * its translation to and from arrays of the caller.
 */
#include "ZEMBAssemblyComponentTransform.h"

ZEMBAssemblyComponentTransform::ZEMBAssemblyComponentTransform()
{
    for (int i = 0; i < 16; ++i) {
        // Indices 0, 5, 10 and 15 form the diagonal, so this is the identity.
        m_matrix[i] = i % 5 == 0 ? 1.0 : 0.0;
    }
}

ZEMBAssemblyComponentTransform::ZEMBAssemblyComponentTransform(const double* matrix16)
{
    SetMatrix(matrix16);
}

ZEMBAssemblyComponentTransform::~ZEMBAssemblyComponentTransform() = default;

void ZEMBAssemblyComponentTransform::SetMatrix(const double* matrix16)
{
    // Reads 16 values, so `matrix16` must point to at least that many.
    for (int i = 0; i < 16; ++i) {
        m_matrix[i] = matrix16[i];
    }
}

ZEMBResult ZEMBAssemblyComponentTransform::GetTranslation(double* translation) const
{
    if (translation == nullptr) {
        return ZEMB_E_FAIL;
    }
    translation[0] = m_matrix[3];
    translation[1] = m_matrix[7];
    translation[2] = m_matrix[11];
    return ZEMB_S_OK;
}

ZEMBResult ZEMBAssemblyComponentTransform::SetTranslation(const double* translation)
{
    if (translation == nullptr) {
        return ZEMB_E_FAIL;
    }
    m_matrix[3] = translation[0];
    m_matrix[7] = translation[1];
    m_matrix[11] = translation[2];
    return ZEMB_S_OK;
}
