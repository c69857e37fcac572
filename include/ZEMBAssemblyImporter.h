// The importer representation of the "Assembly" kind, the base of every
// assembly writer: the library's default importers and the format
// libraries' writers derive from it. It remembers the assembly exporter that
// definitions are read from and makes the converter that translates one
// component definition of that assembly on its own.
#pragma once

#include "ZEMBAssemblyRepExport.h"
#include "ZEMBConverter.h"
#include "ZEMBDocument.h"
#include "ZEMBIdentifier.h"
#include "ZEMBRepType.h"
#include "ZEMBRepresentation.h"
#include "ZEMBResult.h"

class ZEMBAssemblyExporter;

class ZEMB_ASSEMBLYREP_API ZEMBAssemblyImporter : public ZEMBImportRepresentation
{
public:
    // Leaves the exporter alone: it is not owned.
    ~ZEMBAssemblyImporter() override;

    // "Assembly", the same object on every call.
    const ZEMBRepType& GetType() const override;

    // `context` receives a new converter, a child of this importer's
    // translation context, for converting `definition` on its own. A part
    // definition (or one whose kind the exporter cannot tell) is prepared as
    // a part and receives the exporter's options for it; a sub-assembly
    // definition gets no options of its own.
    // Returns the result of the exporter's IsSubAssembly. ZEMB_E_FAIL when
    // there is no exporter (`context` still holds a usable converter), no
    // translation context (`context` holds a bare converter) or no memory
    // (`context` is emptied).
    ZEMBResult CreateDefinitionContext(const ZEMBIdentifier& definition, ZEMBConverterHandle& context);

protected:
    // `document` is the target document; it is not owned.
    explicit ZEMBAssemblyImporter(ZEMBDocument& document);

    // The exporter definitions are read from; null until a derived class or
    // DoImport sets it. Not owned: never released or destroyed here.
    ZEMBAssemblyExporter* m_assemblyExporter;
};
