// A converter is the translation context of one conversion: the user
// options, the representation types to convert, the scale factor, the
// document factory and the rep linker that collects declared links. A child
// converter (SetAssemblyContext) translates one component of an assembly
// and falls back to its parent for what it was not given itself.
#pragma once

#include <vector>

#include "ZEMBDocument.h"
#include "ZEMBReferenceCount.h"
#include "ZEMBRepLink.h"
#include "ZEMBRepType.h"
#include "ZEMBResult.h"
#include "ZEMBValue.h"
#include "ZEMBVelkanExport.h"

class ZEMBConverter;
using ZEMBConverterHandle = ZEMBHandle<ZEMBConverter>;

class ZEMB_VELKAN_API ZEMBConverter : public ZEMBReferenceCount
{
public:
    ZEMBConverter();
    ~ZEMBConverter() override;

    // The parent is held by a reference for the life of this converter.
    ZEMBResult SetAssemblyContext(ZEMBConverter& parent);
    ZEMBConverter* GetAssemblyContext() const { return m_parent.Get(); }

    ZEMBResult AddUserOption(const ZEMBString& name, const ZEMBValue& value);
    // Replaces this converter's options by a copy of `options` (null: none).
    ZEMBResult SetUserOptions(const ZEMBOptions* options);
    // This converter's own option set, which the caller may change.
    ZEMBResult GetUserOptions(ZEMBOptions*& options);
    // The option named `name`, looked for here and then up the parents.
    ZEMBOption* FindUserOption(const ZEMBString& name) const;
    // Takes over the parent's options that this converter does not set
    // itself. `scope` says what is converted: 1 a part, 2 a sub-assembly,
    // -1 everything; it is recorded for inspection.
    ZEMBResult ProcessUserOptions(int scope);
    const std::vector<int>& GetProcessedScopes() const { return m_processedScopes; }

    // This converter's types, or its parent's when it was given none.
    ZEMBResult GetRepresentations(ZEMBRepTypes& types) const;
    ZEMBResult SetRepresentations(const ZEMBRepTypes& types);

    // This converter's factory, its parent's, or the process's.
    ZEMBDocumentFactoryHandle GetDocumentFactory() const;
    void SetDocumentFactory(ZEMBDocumentFactory* factory) { m_factory = factory; }

    // ZEMB_E_FAIL, with `factor` untouched, when neither this converter nor
    // a parent carries a scale factor.
    ZEMBResult GetScaleFactor(double& factor) const;
    void SetScaleFactor(double factor);
    void ClearScaleFactor() { m_hasScaleFactor = false; }

    // Links declared during conversions under this converter (the root's
    // linker serves the whole tree).
    ZEMBRepLinker& GetRepLinker();

    const char* GetName() override;

private:
    ZEMBConverterHandle m_parent;
    ZEMBOptions m_userOptions;
    ZEMBRepTypes m_representations;
    bool m_hasRepresentations;
    ZEMBDocumentFactory* m_factory;
    double m_scaleFactor;
    bool m_hasScaleFactor;
    ZEMBRepLinker m_linker;
    std::vector<int> m_processedScopes;
};
