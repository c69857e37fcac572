// The exporter representation of the "Assembly" kind: the interface through
// which the framework and the library's importers read the structure of an
// assembly out of a source document. Format readers derive from it (or from
// ZEMBDefaultAssemblyExporter) and answer its questions; every algorithm of
// the library reads an assembly only through these virtual operations.
//
// Optional questions answer ZEMB_E_NOT_IMPLEMENTED and leave every output as
// the caller set it, so callers preset their outputs (counts 0, flags false,
// identifiers invalid, texts empty). Required questions are pure.
#pragma once

#include "ZEMBAssemblyRepExport.h"
#include "ZEMBConverter.h"
#include "ZEMBDocument.h"
#include "ZEMBIdentifier.h"
#include "ZEMBRepresentation.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"
#include "ZEMBValue.h"

class ZEMBAssemblyFeatureExporter;

class ZEMB_ASSEMBLYREP_API ZEMBAssemblyExporter : public ZEMBExportRepresentation
{
public:
    // Names of the five kinds of entity the interface hands out as
    // identifiers, for format plug-ins and the framework.
    static const char* const ZEMBAssemblyTypeComponentInstance;
    static const char* const ZEMBAssemblyTypeComponentDefinition;
    static const char* const ZEMBAssemblyTypeComponentDefinitionPath;
    static const char* const ZEMBAssemblyTypePartEntityWithComponentDefinitionPath;
    static const char* const ZEMBAssemblyTypePartEntity;

    // `document` is the source document; it is not owned.
    explicit ZEMBAssemblyExporter(ZEMBDocument& document);
    ~ZEMBAssemblyExporter() override;

    // "Assembly", the same object on every call.
    const ZEMBRepType& GetType() const override;

    // A new empty document, of the type GetDefinitionDocumentType gives, made
    // by the translation context's document factory under `converter`, into
    // which LoadDefinitionDocument loads the definition. ZEMB_E_FAIL, with
    // `document` untouched, when the type, the translation context or its
    // factory is missing; otherwise the factory's result, and `document`
    // holds whatever the factory made (possibly nothing).
    ZEMBResult CreateDefinitionEmptyDocument(const ZEMBIdentifier& definition, ZEMBConverter* converter,
                                             ZEMBDocumentHandle& document);

    virtual ZEMBResult GetAssemblyFeatureExporter(ZEMBAssemblyFeatureExporter*& featureExporter);
    // Component instances in a sub-assembly definition.
    virtual ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) = 0;
    // Component instances at the root of the assembly.
    virtual ZEMBResult GetComponentsCount(int& count) = 0;
    // The component of `definition` at `index`, counted from 0.
    virtual ZEMBResult GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component) = 0;
    // The root component at `index`, counted from 0.
    virtual ZEMBResult GetComponent(int index, ZEMBIdentifier& component) = 0;
    virtual ZEMBResult GetInstanceName(const ZEMBIdentifier& component, ZEMBString& name) = 0;
    virtual ZEMBResult GetInstanceId(const ZEMBIdentifier& component, ZEMBString& id) = 0;
    virtual ZEMBResult GetConfigName(const ZEMBIdentifier& definition, ZEMBString& name);
    virtual ZEMBResult GetOwnerComponentDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition);
    // The placement of `component` in its parent: `matrix` receives 16
    // values, a row-major 4x4 matrix whose last column is the translation,
    // in the source's length unit; `scale` receives the uniform scale.
    virtual ZEMBResult GetTransform(const ZEMBIdentifier& component, double* const matrix, double& scale) = 0;
    // The definition (part or sub-assembly) `component` instantiates.
    virtual ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) = 0;
    virtual ZEMBResult GetDefinitionName(const ZEMBIdentifier& definition, ZEMBString& name) = 0;
    // The file name the definition is stored under, when it has one.
    virtual ZEMBResult GetDefinitionStorageName(const ZEMBIdentifier& definition, ZEMBString& name);
    // A text that names a part definition uniquely within the assembly; the
    // part definition importer finds a part by it.
    virtual ZEMBResult GetPartDefinitionQualifier(const ZEMBIdentifier& definition, ZEMBString& qualifier);
    virtual ZEMBResult GetDefinitionDocumentType(const ZEMBIdentifier& definition, ZEMBString& type) = 0;
    // Options that apply when the definition is converted on its own.
    virtual ZEMBResult GetDefinitionOptions(const ZEMBIdentifier& definition, ZEMBOptions& options);
    // Loads the definition's content into a document made by
    // CreateDefinitionEmptyDocument.
    virtual ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier& definition, ZEMBDocumentHandle& document) = 0;
    // Empties the handle; always ZEMB_S_OK.
    virtual ZEMBResult ReleaseDefinitionDocument(ZEMBDocumentHandle& document);
    virtual ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly);
    // Part definitions under `definition` that were not counted before.
    virtual ZEMBResult GetUniquePartsCount(const ZEMBIdentifier& definition, int& partCount);
    // Distinct part definitions of the whole assembly.
    virtual ZEMBResult GetUniquePartsCount(int& partCount);
    virtual ZEMBResult GetPartEntityWithComponentDefinitionPathCount(int& count);
    virtual ZEMBResult GetPartEntityWithComponentDefinitionPath(int index, ZEMBIdentifier& partEntity);
    virtual ZEMBResult GetComponentDefinitionPath(int index, ZEMBIdentifier& path);
    // The component definition path that leads to `partEntity`.
    virtual ZEMBResult GetComponentDefinitionPath(const ZEMBIdentifier& partEntity, ZEMBIdentifier& path);
    virtual ZEMBResult GetRootConfigName(const ZEMBString& name, ZEMBString& rootName);
    virtual ZEMBResult GetComponentDefinitionPathCount(int& count);
    // The part entity a component definition path leads to.
    virtual ZEMBResult GetPartEntity(const ZEMBIdentifier& path, ZEMBIdentifier& partEntity);
    // Component instances along a component definition path.
    virtual ZEMBResult GetLength(const ZEMBIdentifier& path, int& length);
    // The instance of `path` at `index`. The index is passed by reference:
    // an exporter may advance it, and callers continue from its new value.
    virtual ZEMBResult GetComponentInstance(const ZEMBIdentifier& path, int& index, ZEMBIdentifier& instance);
    virtual ZEMBResult IsGeneratedComponent(const ZEMBIdentifier& component, bool& isGenerated);
};
