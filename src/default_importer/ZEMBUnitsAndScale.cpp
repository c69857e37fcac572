#include "ZEMBDefaultAssemblyImporter.h"

#include "ZEMBMemoryManager.h"
#include "ZEMBUnit.h"

ZEMBResult ZEMBDefaultAssemblyImporter::SetUnit(ZEMBExportRepresentation* exporter)
{
    ZEMBResult result = ZEMB_E_FAIL;
    if (exporter == nullptr) {
        return result;
    }
    return ZEMBDocumentUtils::SetUnit(exporter->GetDocument(), GetDocument());
}

ZEMBResult ZEMBDefaultAssemblyImporter::Scale(ZEMBAssemblyComponentTransform& transform) const
{
    ZEMBResult result = ZEMB_S_OK;
    double factor = 1.0;
    if (ZEMBConverter* converter = GetTranslationContext()) {
        result = converter->GetScaleFactor(factor);
    }
    double* translation = static_cast<double*>(ZEMBMemoryManager::Allocate(3 * sizeof(double)));
    if (translation == nullptr) {
        // An unscaled component is misplaced, so the caller must hear of it.
        return ZEMB_E_FAIL;
    }
    translation[0] = 0.0;
    translation[1] = 0.0;
    translation[2] = 0.0;
    transform.GetTranslation(translation);
    translation[0] *= factor;
    translation[1] *= factor;
    translation[2] *= factor;
    transform.SetTranslation(translation);
    ZEMBMemoryManager::Deallocate(translation);
    return result;
}

ZEMBResult ZEMBDefaultAssemblyImporter::UpdateUnitOf(ZEMIDocumentImpl* document)
{
    ZEMBDocument* own = GetDocument();
    if (own == nullptr || document == nullptr) {
        return ZEMB_S_OK;
    }
    ZEMBUnit unit;
    if (own->GetUnit(unit) == ZEMB_S_OK && unit != ZEMBUnit()) {
        document->SetUnit(unit, false);
    }
    return ZEMB_S_OK;
}
