// The placement of a component instance in its parent: a 4x4 row-major
// matrix whose last column holds the translation.
#pragma once

#include "ZEMBBaseExport.h"
#include "ZEMBResult.h"

class ZEMB_BASE_API ZEMBAssemblyComponentTransform
{
public:
    ZEMBAssemblyComponentTransform();
    explicit ZEMBAssemblyComponentTransform(const double* matrix16);
    virtual ~ZEMBAssemblyComponentTransform();

    // Three values: x, y, z.
    virtual ZEMBResult GetTranslation(double* translation) const;
    virtual ZEMBResult SetTranslation(const double* translation);
    const double* GetMatrix() const { return m_matrix; }
    void SetMatrix(const double* matrix16);

private:
    double m_matrix[16];
};
