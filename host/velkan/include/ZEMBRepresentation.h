// Representations read one kind of content out of a source document
// (exporters) or write it into a target document (importers). Format
// plug-ins derive from these; the converter implementation pairs an exporter
// and an importer of each representation type and drives the importer.
// A representation does not own its document or its translation context.
#pragma once

#include <cstdint>

#include "ZEMBConverter.h"
#include "ZEMBDocument.h"
#include "ZEMBIdentifier.h"
#include "ZEMBReferenceCount.h"
#include "ZEMBRepLink.h"
#include "ZEMBRepType.h"
#include "ZEMBResult.h"
#include "ZEMBValue.h"
#include "ZEMBVelkanExport.h"

class ZEMBAttributeExporter;
class ZEMBImporterSummary;

class ZEMB_VELKAN_API ZEMBRepresentation : public ZEMBReferenceCount
{
public:
    explicit ZEMBRepresentation(ZEMBDocument& document);
    ~ZEMBRepresentation() override;

    virtual const ZEMBRepType& GetType() const = 0;
    virtual bool IsExporter() const = 0;
    virtual ZEMBDocument* GetDocument() const;
    // The converter of the translation, or null outside one.
    virtual ZEMBConverter* GetTranslationContext() const;
    virtual ZEMBDocumentFactory* GetDocumentFactory() const;
    virtual ZEMBResult InitializeOptions();
    virtual ZEMBResult GetOptions(ZEMBOptions*& options);
    virtual ZEMBResult SetOption(const ZEMBString& name, const ZEMBValue& value);
    virtual ZEMBResult GetOption(ZEMBString name, ZEMBOption*& option);
    // The user option `name` of the translation context (or its parents):
    // ZEMB_S_OK with the option, or ZEMB_E_FAIL with `option` untouched.
    virtual ZEMBResult GetUserOption(const ZEMBString& name, ZEMBOption*& option);
    virtual ZEMBResult ProcessUserOptions();
    virtual bool IsThreadSafe() const;

    // Set by the framework when the representation joins a translation.
    void SetTranslationContext(ZEMBConverter* converter) { m_translationContext = converter; }

protected:
    ZEMBDocument* m_document;
    ZEMBConverter* m_translationContext;
    ZEMBOptions m_options;
};

class ZEMB_VELKAN_API ZEMBExportRepresentation : public ZEMBRepresentation
{
public:
    explicit ZEMBExportRepresentation(ZEMBDocument& document) : ZEMBRepresentation(document) {}
    ~ZEMBExportRepresentation() override;

    bool IsExporter() const override;
    virtual ZEMBResult GetRequiredOptions(ZEMBOptions& options);
    virtual ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*& exporter) = 0;
    virtual ZEMBResult GetPID(const ZEMBIdentifier& entity, ZEMBString& pid);

protected:
    virtual ZEMBResult DoPreProcess();
    virtual ZEMBResult DoPostProcess();
};

class ZEMB_VELKAN_API ZEMBImportRepresentation : public ZEMBRepresentation
{
public:
    explicit ZEMBImportRepresentation(ZEMBDocument& document) : ZEMBRepresentation(document) {}
    ~ZEMBImportRepresentation() override;

    bool IsExporter() const override;
    // Declares to `linker` what this importer made of the exporter's
    // entities. ZEMB_S_OK: nothing to declare.
    virtual ZEMBResult DeclareLinks(ZEMBExportRepresentation* exporter, ZEMBRepLinker* linker);
    virtual ZEMBResult GetEntitiesCreatedFrom(ZEMBIdentifier& entity, ZEMBIdentifiers& created);
    virtual ZEMBResult ProcessOptions(ZEMBExportRepresentation* exporter);
    virtual ZEMBResult GetSummary(ZEMBImporterSummary*& summary);

protected:
    virtual ZEMBResult SetRequiredOptions(const ZEMBOptions& options);
    virtual ZEMBResult SetExporterOptions(ZEMBExportRepresentation* exporter);
    // Writes the exporter's content into this importer's document.
    virtual ZEMBResult DoImport(ZEMBExportRepresentation* exporter);
    // Gives this importer's document the unit of the exporter's.
    virtual ZEMBResult SetUnit(ZEMBExportRepresentation* exporter);
    virtual ZEMBResult DoPostProcess();

    friend class ZEMIConverterImpl;
};
