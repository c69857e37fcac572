/*
 * Supplies the default behaviour of an assembly exporter. It can create an empty document for a
 * definition and drop it again, while the optional questions about paths, names and options answer
 * ZEMB_E_NOT_IMPLEMENTED. Importers read that answer as "not known" and take another route, so an
 * exporter has to answer only what its format can tell.
 */
#include "ZEMBAssemblyExporter.h"

#include "../foundation/ZEMBRepTypeConstants.h"

const char* const ZEMBAssemblyExporter::ZEMBAssemblyTypeComponentInstance = "ZEMBAssemblyTypeComponentInstance";
const char* const ZEMBAssemblyExporter::ZEMBAssemblyTypeComponentDefinition = "ZEMBAssemblyTypeComponentDefinition";
const char* const ZEMBAssemblyExporter::ZEMBAssemblyTypeComponentDefinitionPath =
    "ZEMBAssemblyTypeComponentDefinitionPath";
const char* const ZEMBAssemblyExporter::ZEMBAssemblyTypePartEntityWithComponentDefinitionPath =
    "ZEMBAssemblyTypePartEntityWithComponentDefinitionPath";
const char* const ZEMBAssemblyExporter::ZEMBAssemblyTypePartEntity = "ZEMBAssemblyTypePartEntity";

ZEMBAssemblyExporter::ZEMBAssemblyExporter(ZEMBDocument& document) : ZEMBExportRepresentation(document)
{
}

ZEMBAssemblyExporter::~ZEMBAssemblyExporter() = default;

const ZEMBRepType& ZEMBAssemblyExporter::GetType() const
{
    return ZEMBRepTypeAssembly;
}

// Asks for the definition's document type first, then has the factory of this exporter's own
// translation context create the document. The converter passed in is a different one: it is
// handed to the factory for the new document. The early failures leave the caller's handle
// untouched.
ZEMBResult ZEMBAssemblyExporter::CreateDefinitionEmptyDocument(const ZEMBIdentifier& definition,
                                                               ZEMBConverter* converter, ZEMBDocumentHandle& document)
{
    ZEMBResult result = ZEMB_E_FAIL;
    ZEMBString type;
    if (GetDefinitionDocumentType(definition, type) != ZEMB_S_OK) {
        return ZEMB_E_FAIL;
    }
    ZEMBConverter* context = GetTranslationContext();
    if (context == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBDocumentFactory* factory = nullptr;
    {
        ZEMBDocumentFactoryHandle handle = context->GetDocumentFactory();
        factory = handle.Get();
    }
    if (factory == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBDocument* created = nullptr;
    result = factory->CreateDocument(type, converter, created, true);
    // The handle is replaced whatever the factory returned, so after a failure it may hold null;
    // check the result before using it.
    document = ZEMBDocumentHandle(created);
    return result;
}

ZEMBResult ZEMBAssemblyExporter::ReleaseDefinitionDocument(ZEMBDocumentHandle& document)
{
    // Only the caller's handle is emptied here. Copies of the handle held elsewhere are not
    // affected.
    document = ZEMBDocumentHandle(nullptr);
    return ZEMB_S_OK;
}

// The optional questions: not answered here, outputs untouched.
ZEMBResult ZEMBAssemblyExporter::GetAssemblyFeatureExporter(ZEMBAssemblyFeatureExporter*&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetConfigName(const ZEMBIdentifier&, ZEMBString&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetOwnerComponentDefinition(const ZEMBIdentifier&, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
// On this answer GetPartSavePath names the part's file after GetDefinitionName instead.
ZEMBResult ZEMBAssemblyExporter::GetDefinitionStorageName(const ZEMBIdentifier&, ZEMBString&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetPartDefinitionQualifier(const ZEMBIdentifier&, ZEMBString&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
// CreateDefinitionContext then adds no definition options to the part's converter.
ZEMBResult ZEMBAssemblyExporter::GetDefinitionOptions(const ZEMBIdentifier&, ZEMBOptions&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
// An unanswered question counts as "part" in CreateDefinitionContext, because the flag there
// starts as false and is left alone here.
ZEMBResult ZEMBAssemblyExporter::IsSubAssembly(const ZEMBIdentifier&, bool&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetUniquePartsCount(const ZEMBIdentifier&, int&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetUniquePartsCount(int&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
// DeclareLinks skips its first pass on this answer and returns it as its own result, though its
// second pass still runs.
ZEMBResult ZEMBAssemblyExporter::GetPartEntityWithComponentDefinitionPathCount(int&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetPartEntityWithComponentDefinitionPath(int, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
// Looks a path up by its index, from 0 up to GetComponentDefinitionPathCount; the overload below
// finds the path that belongs to a part entity.
ZEMBResult ZEMBAssemblyExporter::GetComponentDefinitionPath(int, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetComponentDefinitionPath(const ZEMBIdentifier&, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetRootConfigName(const ZEMBString&, ZEMBString&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetComponentDefinitionPathCount(int&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::GetPartEntity(const ZEMBIdentifier&, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
// A failure here ends the walk over a path's instances before it starts, since the walk needs the
// length as its bound.
ZEMBResult ZEMBAssemblyExporter::GetLength(const ZEMBIdentifier&, int&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
// The index is both input and output: an override that folds instances together moves it to the
// last one it covered, and the caller then adds one. It must not move it backwards.
ZEMBResult ZEMBAssemblyExporter::GetComponentInstance(const ZEMBIdentifier&, int&, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBAssemblyExporter::IsGeneratedComponent(const ZEMBIdentifier&, bool&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
