// The "Assembly" importer of a translation that converts one part of an
// assembly in a process of its own: instead of writing the assembly, it finds
// the part definition that the QualificationName user option names, has the
// exporter load it into a document of its own, and converts that document
// into a new document with the file name, type and unit of this importer's
// target document. The framework creates it (directly or through
// ZEMBCreateDefaultAssemblyPartDefinitionImporter) and calls
// SetExporterOptions and DoImport.
#pragma once

#include "ZEMBAssemblyImporter.h"
#include "ZEMBAssemblyRepExport.h"
#include "ZEMBDocument.h"
#include "ZEMBIdentifier.h"
#include "ZEMBRepresentation.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"

class ZEMBAssemblyExporter;

class ZEMB_ASSEMBLYREP_API ZEMBDefaultAssemblyPartDefinitionImporter : public ZEMBAssemblyImporter
{
public:
    // `document` is the target document; it is not owned.
    explicit ZEMBDefaultAssemblyPartDefinitionImporter(ZEMBDocument& document);
    ~ZEMBDefaultAssemblyPartDefinitionImporter() override;

    // Hands the exporter to the framework's required-options helper and
    // returns its result.
    ZEMBResult SetExporterOptions(ZEMBExportRepresentation* exporter) override;

    // `exporter` must be a ZEMBAssemblyExporter; it is kept in
    // m_assemblyExporter, not owned. Converts the part whose qualifier equals
    // the QualificationName user option and returns the merged result of the
    // steps taken. When no such part is found (or the option is missing or
    // empty) it logs an error naming the qualification name; a missing or
    // empty option still gives ZEMB_S_OK. ZEMB_E_FAIL for a null exporter.
    ZEMBResult DoImport(ZEMBExportRepresentation* exporter) override;

    // Sub-assemblies nested deeper than this are taken for a structure
    // without end and left out of the search.
    static constexpr int MaxSearchDepth = 100000;

private:
    // Converts the loaded definition document with a child converter of the
    // exporter's translation context, after marking that context's options
    // with UseQualificationName.
    ZEMBResult ConvertPartDocument(ZEMBDocumentHandle& definitionDocument, ZEMBAssemblyExporter* exporter);

    // Depth first, from the root components: `definition` (passed invalid)
    // receives the first part definition whose qualifier equals
    // `qualificationName` exactly. ZEMB_E_FAIL when none is found.
    ZEMBResult FindDefinitionWithQualificationName(ZEMBAssemblyExporter* exporter, ZEMBString& qualificationName,
                                                   ZEMBIdentifier& definition);
    // The same search below one component; returns the result of its last
    // exporter call. The walk keeps its own stack, so nesting costs memory,
    // not stack. A sub-assembly searched to its end without a match answers
    // its first search's result when met again, without a second walk.
    // Sub-assemblies that contain themselves, directly or further down, are
    // not entered again: such a branch matches nothing and answers
    // ZEMB_S_OK, like a part with another qualifier, so that a part
    // reachable elsewhere is still found. Nesting deeper than MaxSearchDepth
    // is cut and answers ZEMB_E_FAIL. The root-level search gives
    // ZEMB_E_FAIL when no part matched anywhere.
    ZEMBResult FindDefinitionWithQualificationName(ZEMBAssemblyExporter* exporter, ZEMBIdentifier& component,
                                                   ZEMBString& qualificationName, ZEMBIdentifier& definition);

    // Unit tests reach the private searches through this class.
    friend class ZEMBPartDefinitionImporterTestAccess;
};
