/*
 * Supplies the default behaviour of exporters and importers, which derived classes replace where
 * they have work to do. Optional steps succeed without doing anything, while questions with no
 * general answer return ZEMB_E_NOT_IMPLEMENTED. A representation has its own options and reaches
 * the user's options through its translation context, which is null until it is set after
 * construction.
 */
#include "ZEMBRepresentation.h"

ZEMBRepresentation::ZEMBRepresentation(ZEMBDocument& document) : m_document(&document), m_translationContext(nullptr)
{
}

ZEMBRepresentation::~ZEMBRepresentation() = default;

ZEMBDocument* ZEMBRepresentation::GetDocument() const
{
    return m_document;
}

ZEMBConverter* ZEMBRepresentation::GetTranslationContext() const
{
    return m_translationContext;
}

ZEMBDocumentFactory* ZEMBRepresentation::GetDocumentFactory() const
{
    // Without a translation context, the process-wide factory serves.
    return m_translationContext != nullptr ? m_translationContext->GetDocumentFactory().Get()
                                           : &ZEMBDocumentFactory::Global();
}

ZEMBResult ZEMBRepresentation::InitializeOptions()
{
    return ZEMB_S_OK;
}

ZEMBResult ZEMBRepresentation::GetOptions(ZEMBOptions*& options)
{
    options = &m_options;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBRepresentation::SetOption(const ZEMBString& name, const ZEMBValue& value)
{
    return m_options.AddOption(name, value);
}

ZEMBResult ZEMBRepresentation::GetOption(ZEMBString name, ZEMBOption*& option)
{
    // Only the representation's own options are searched; the user's are reached through
    // GetUserOption. On failure the output stays as it was.
    ZEMBOption* found = m_options.Find(name);
    if (found == nullptr) {
        return ZEMB_E_FAIL;
    }
    option = found;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBRepresentation::GetUserOption(const ZEMBString& name, ZEMBOption*& option)
{
    // The search covers the converter and its ancestors, and finds nothing while no translation
    // context is set.
    ZEMBOption* found = m_translationContext != nullptr ? m_translationContext->FindUserOption(name) : nullptr;
    if (found == nullptr) {
        return ZEMB_E_FAIL;
    }
    option = found;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBRepresentation::ProcessUserOptions()
{
    return ZEMB_S_OK;
}

bool ZEMBRepresentation::IsThreadSafe() const
{
    // Representations count as not thread safe unless a derived class says otherwise.
    return false;
}

ZEMBExportRepresentation::~ZEMBExportRepresentation() = default;

bool ZEMBExportRepresentation::IsExporter() const
{
    return true;
}

ZEMBResult ZEMBExportRepresentation::GetRequiredOptions(ZEMBOptions&)
{
    // Success with the options left untouched means that nothing is required.
    return ZEMB_S_OK;
}

ZEMBResult ZEMBExportRepresentation::GetPID(const ZEMBIdentifier&, ZEMBString&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}

ZEMBResult ZEMBExportRepresentation::DoPreProcess()
{
    return ZEMB_S_OK;
}

ZEMBResult ZEMBExportRepresentation::DoPostProcess()
{
    return ZEMB_S_OK;
}

ZEMBImportRepresentation::~ZEMBImportRepresentation() = default;

bool ZEMBImportRepresentation::IsExporter() const
{
    return false;
}

ZEMBResult ZEMBImportRepresentation::DeclareLinks(ZEMBExportRepresentation*, ZEMBRepLinker*)
{
    return ZEMB_S_OK;
}

ZEMBResult ZEMBImportRepresentation::GetEntitiesCreatedFrom(ZEMBIdentifier&, ZEMBIdentifiers&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}

ZEMBResult ZEMBImportRepresentation::ProcessOptions(ZEMBExportRepresentation*)
{
    return ZEMB_S_OK;
}

ZEMBResult ZEMBImportRepresentation::GetSummary(ZEMBImporterSummary*&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}

ZEMBResult ZEMBImportRepresentation::SetRequiredOptions(const ZEMBOptions&)
{
    return ZEMB_S_OK;
}

ZEMBResult ZEMBImportRepresentation::SetExporterOptions(ZEMBExportRepresentation*)
{
    return ZEMB_S_OK;
}

ZEMBResult ZEMBImportRepresentation::DoImport(ZEMBExportRepresentation*)
{
    // An importer that does not override this still forms a pair in a conversion, but contributes
    // this result to the outcome.
    return ZEMB_E_NOT_IMPLEMENTED;
}

ZEMBResult ZEMBImportRepresentation::SetUnit(ZEMBExportRepresentation* exporter)
{
    if (exporter == nullptr) {
        return ZEMB_E_FAIL;
    }
    // Copies the unit from the exporter's document to the importer's, and fails if either document
    // is missing or the source unit is zero.
    return ZEMBDocumentUtils::SetUnit(exporter->GetDocument(), GetDocument());
}

ZEMBResult ZEMBImportRepresentation::DoPostProcess()
{
    return ZEMB_S_OK;
}
