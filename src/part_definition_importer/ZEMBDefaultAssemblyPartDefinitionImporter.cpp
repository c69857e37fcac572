/*
 * Converts a single part out of an assembly, chosen by the qualification name in the user options.
 * DoImport finds the definition, then has the exporter create, load and later release its
 * document, and ConvertPartDocument runs a separate conversion of that document in between. The
 * output takes its file name, type and unit from the importer's own document. Results are gathered
 * with &=, so an early failure stays visible and holds back the steps that check it.
 */
#include "ZEMBDefaultAssemblyPartDefinitionImporter.h"

#include "ZEMBAssemblyExporter.h"
#include "ZEMBConverter.h"
#include "ZEMBFile.h"
#include "ZEMBFilePath.h"
#include "ZEMBLog.h"
#include "ZEMBTzRequiredOptions.h"
#include "ZEMBUnit.h"
#include "ZEMBValue.h"
#include "ZEMIConverterImpl.h"
#include "ZEMIDocumentImpl.h"

#include "../foundation/ZEMBRepTypeConstants.h"

namespace
{
// Scope of ZEMBConverter::ProcessUserOptions: everything.
const int kAllScope = -1;
} // namespace

ZEMBDefaultAssemblyPartDefinitionImporter::ZEMBDefaultAssemblyPartDefinitionImporter(ZEMBDocument& document)
    : ZEMBAssemblyImporter(document)
{
}

ZEMBDefaultAssemblyPartDefinitionImporter::~ZEMBDefaultAssemblyPartDefinitionImporter() = default;

ZEMBResult ZEMBDefaultAssemblyPartDefinitionImporter::SetExporterOptions(ZEMBExportRepresentation* exporter)
{
    return ZEMBTzRequiredOptions::SetAssemblyExporterOptions(exporter);
}

ZEMBResult ZEMBDefaultAssemblyPartDefinitionImporter::DoImport(ZEMBExportRepresentation* exporter)
{
    ZEMBResult result = ZEMB_S_OK;
    if (exporter == nullptr) {
        return ZEMB_E_FAIL;
    }
    // The framework pairs this importer only with an assembly exporter.
    ZEMBAssemblyExporter* assemblyExporter = static_cast<ZEMBAssemblyExporter*>(exporter);
    // Kept in the base class's member, where CreateDefinitionContext looks for the exporter.
    m_assemblyExporter = assemblyExporter;

    ZEMBString name;
    ZEMBIdentifier definition;
    ZEMBOption* option = nullptr;
    ZEMBResult optionResult = exporter->GetUserOption(ZEMBString(ZEMBOptionName::QualificationName), option);
    if (optionResult.IsSuccess() && option != nullptr) {
        result &= option->GetValue(name);
        if (result.IsSuccess() && name.length() != 0) {
            result &= FindDefinitionWithQualificationName(assemblyExporter, name, definition);
        }
    }

    // A search can fail outright, or succeed and leave the definition invalid; both end in the
    // message below.
    if (result.IsSuccess() && definition.IsValid()) {
        ZEMBConverterHandle definitionConverter;
        // This converter serves only the creation of the part's document; ConvertPartDocument
        // makes its own for the conversion. Without an exporter context the handle stays empty,
        // and the default CreateDefinitionEmptyDocument then fails too.
        ZEMBConverter* exporterContext = exporter->GetTranslationContext();
        if (exporterContext != nullptr) {
            ZEMBConverter* converter = new ZEMBConverter();
            definitionConverter = ZEMBConverterHandle(converter);
            if (converter != nullptr) {
                converter->SetAssemblyContext(*exporterContext);
            } else {
                // Without memory for the definition's converter nothing is
                // created for the part.
                result &= ZEMB_E_FAIL;
            }
        }
        ZEMBDocumentHandle documentHandle(nullptr);
        if (result.IsSuccess()) {
            result &=
                assemblyExporter->CreateDefinitionEmptyDocument(definition, definitionConverter.Get(), documentHandle);
        }
        // The order is fixed: loading fills the document that creation made, and conversion reads
        // what loading put there.
        if (result.IsSuccess() && documentHandle.IsValid()) {
            result &= assemblyExporter->LoadDefinitionDocument(definition, documentHandle);
            if (result.IsSuccess()) {
                result &= ConvertPartDocument(documentHandle, assemblyExporter);
                // Released even after a failed conversion: the exporter
                // loaded it and must be given it back.
                result &= assemblyExporter->ReleaseDefinitionDocument(documentHandle);
                documentHandle = ZEMBDocumentHandle(nullptr);
            }
        }
    } else {
        // The name comes from the user; it is an argument, never the format.
        ZEMBError::Printf("Part with QualificationName %s is not found in MP Process.",
                          ZEMBStringAsciiCharUtil(name, false, '_').c_str());
    }
    return result;
}

ZEMBResult ZEMBDefaultAssemblyPartDefinitionImporter::ConvertPartDocument(ZEMBDocumentHandle& definitionDocument,
                                                                          ZEMBAssemblyExporter* exporter)
{
    if (!definitionDocument.IsValid() || exporter == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBResult result = ZEMB_S_OK;

    // The mark goes on the exporter's own converter, so that the format
    // reader sees, for the rest of this translation, that it runs one part.
    ZEMBOptions* options = nullptr;
    ZEMBConverter* exporterContext = exporter->GetTranslationContext();
    if (exporterContext != nullptr) {
        exporterContext->GetUserOptions(options);
    }
    if (options != nullptr) {
        // These are the exporter's own options, not a copy, and the same pointer goes to the new
        // converter below, which therefore sees the mark as well.
        options->AddOption(ZEMBString(ZEMBOptionName::UseQualificationName), true);
    }

    ZEMBConverter* converter = new ZEMBConverter();
    // The handle stays in scope until the method returns, so the converter outlives the conversion
    // object, which is given only the bare pointer.
    ZEMBConverterHandle converterHandle(converter);
    if (converter == nullptr) {
        return ZEMB_E_FAIL;
    }
    exporterContext = exporter->GetTranslationContext();
    if (exporterContext != nullptr) {
        converter->SetAssemblyContext(*exporterContext);
    }
    // The pointer is still null here when the exporter has no context or its context gave no
    // options.
    converter->SetUserOptions(options);
    result &= converter->ProcessUserOptions(kAllScope);

    // The part is converted with every kind of content except the assembly
    // structure, which this process does not write; when the translation
    // names no other kind, the part document's own kinds are taken.
    ZEMBRepTypes types;
    converter->GetRepresentations(types);
    // BRep, Assembly and PMI become BRep and PMI. Assembly alone leaves nothing, and the
    // document's own types are used instead.
    types.Remove(ZEMBRepTypeAssembly);
    if (types.GetRepresentationTypeCount() == 0) {
        ZEMBRepTypes documentTypes;
        definitionDocument->GetRepresentations(documentTypes);
        for (int i = 0; i < documentTypes.GetRepresentationTypeCount(); ++i) {
            ZEMBRepType type;
            documentTypes.GetRepresentationType(i, type);
            // A type the document lists twice is added once: BRep, PMI, BRep gives BRep and PMI.
            if (!types.DoesContain(type)) {
                types.Add(type);
            }
        }
    }
    converter->SetRepresentations(types);

    ZEMBDocument* ownDocument = GetDocument();
    ZEMBFileHandle fileHandle;
    ZEMBString fileName;
    result &= ownDocument->GetFileHandle(fileHandle);
    if (fileHandle.IsValid()) {
        result &= fileHandle->GetFileName(fileName);
    } else {
        result &= ZEMB_E_FAIL;
    }

    // The source wraps the loaded part, while the target is described only by a file name, a type
    // and a unit. Both belong to this method and are deleted at its end.
    ZEMIDocumentImpl* source = new ZEMIDocumentImpl(definitionDocument);
    ZEMIDocumentImpl* target = new ZEMIDocumentImpl(ZEMBFilePath(fileName, false));
    if (target != nullptr) {
        ZEMBString type;
        ZEMBUnit unit;
        ownDocument->GetType(type);
        target->SetType(type);
        ownDocument->GetUnit(unit);
        target->SetUnit(unit, false);
    }
    ZEMIConverterImpl* conversion = new ZEMIConverterImpl(converter);
    // Convert needs all three objects, so one failed allocation turns the whole step into a
    // failure.
    if (source != nullptr && target != nullptr && conversion != nullptr) {
        result &= conversion->Convert(source, target);
    } else {
        result &= ZEMB_E_FAIL;
    }
    // Deleting a null pointer does nothing, so this also serves the case where only some of the
    // three were created. Adding an early return above would leak them.
    delete source;
    delete target;
    delete conversion;
    return result;
}
