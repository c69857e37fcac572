/*
 * Opens both documents, settles the list of types, then pairs and drives an exporter and importer
 * for each type in order. The representations live for one pass of the loop, while the documents
 * and converter are held throughout.
 */
#include "ZEMIConverterImpl.h"

#include "ZEMBRepresentation.h"

ZEMIConverterImpl::ZEMIConverterImpl(ZEMBConverter* converter) : m_converter(converter), m_pairs(0)
{
}

ZEMIConverterImpl::~ZEMIConverterImpl() = default;

ZEMBResult ZEMIConverterImpl::Convert(ZEMIDocumentImpl* source, ZEMIDocumentImpl* target)
{
    // Reset before any check, so a conversion that fails early does not report the previous count.
    m_pairs = 0;
    if (!m_converter.IsValid() || source == nullptr || target == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBDocumentHandle sourceDocument;
    ZEMBDocumentHandle targetDocument;
    if (source->Open(m_converter, sourceDocument) != ZEMB_S_OK ||
        target->Open(m_converter, targetDocument) != ZEMB_S_OK) {
        return ZEMB_E_FAIL;
    }
    ZEMBRepTypes types;
    m_converter->GetRepresentations(types);
    // An explicitly empty list in the converter also leads to the source's types.
    if (types.GetRepresentationTypeCount() == 0) {
        sourceDocument->GetRepresentations(types);
    }
    ZEMBResult result = ZEMB_S_OK;
    for (int i = 0; i < types.GetRepresentationTypeCount(); ++i) {
        ZEMBRepType type;
        types.GetRepresentationType(i, type);
        ZEMBExportRepresentation* exporter = nullptr;
        ZEMBImportRepresentation* importer = nullptr;
        if (sourceDocument->CreateExporter(type, m_converter, exporter) != ZEMB_S_OK || exporter == nullptr) {
            continue;
        }
        ZEMBHandle<ZEMBExportRepresentation> exporterHold(exporter);
        // The creator hands over one reference. The handle takes its own first, so lowering the
        // count here leaves the handle as owner and the exporter is released on every way out of
        // the pass, including the next continue.
        exporter->LowerReference();
        if (targetDocument->CreateImporter(type, m_converter, importer) != ZEMB_S_OK || importer == nullptr) {
            continue;
        }
        ZEMBHandle<ZEMBImportRepresentation> importerHold(importer);
        importer->LowerReference();
        exporter->SetTranslationContext(m_converter);
        importer->SetTranslationContext(m_converter);
        ++m_pairs;
        // SetUnit fails harmlessly when the source knows no unit.
        importer->SetUnit(exporter);
        // Results are combined over all pairs: a failure here stops neither this pair's import nor
        // the later types.
        result &= importer->SetExporterOptions(exporter);
        result &= importer->DoImport(exporter);
        // Links are bookkeeping: an exporter that cannot answer the link
        // questions does not fail the conversion.
        importer->DeclareLinks(exporter, &m_converter->GetRepLinker());
    }
    // The result starts as success, so the pair count must be tested to make an empty conversion
    // fail.
    return m_pairs > 0 ? result : ZEMBResult(ZEMB_E_FAIL);
}
