/*
 * Brings units and component positions into line with the importer's own document. SetUnit works
 * from the exporter's document to this one, UpdateUnitOf hands this document's unit on to another,
 * and Scale multiplies a component's translation by the converter's scale factor.
 */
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
    // Without a translation context the factor stays 1.0 and the translation is written back
    // unchanged.
    if (ZEMBConverter* converter = GetTranslationContext()) {
        result = converter->GetScaleFactor(factor);
    }
    double* translation = static_cast<double*>(ZEMBMemoryManager::Allocate(3 * sizeof(double)));
    if (translation == nullptr) {
        // An unscaled component is misplaced, so the caller must hear of it.
        return ZEMB_E_FAIL;
    }
    const ZEMBResult read = transform.GetTranslation(translation);
    if (read != ZEMB_S_OK) {
        // Whatever the buffer holds now is not the component's translation;
        // writing it back would move the component.
        ZEMBMemoryManager::Deallocate(translation);
        return read;
    }
    // A factor of 10 turns (1, 0, 2.5) into (10, 0, 25). Scale touches no other part of the
    // transform.
    translation[0] *= factor;
    translation[1] *= factor;
    translation[2] *= factor;
    const ZEMBResult written = transform.SetTranslation(translation);
    ZEMBMemoryManager::Deallocate(translation);
    if (written != ZEMB_S_OK) {
        return written;
    }
    return result;
}

ZEMBResult ZEMBDefaultAssemblyImporter::UpdateUnitOf(ZEMIDocumentImpl* document)
{
    ZEMBDocument* own = GetDocument();
    if (own == nullptr || document == nullptr) {
        return ZEMB_S_OK;
    }
    ZEMBUnit unit;
    // A unit equal to a default-constructed one counts as not set and is not passed on; the call
    // still returns ZEMB_S_OK.
    if (own->GetUnit(unit) == ZEMB_S_OK && unit != ZEMBUnit()) {
        document->SetUnit(unit, false);
    }
    return ZEMB_S_OK;
}
