#include "ZEMBAssemblyImporter.h"

#include "ZEMBAssemblyExporter.h"
#include "ZEMBString.h"
#include "ZEMBValue.h"

#include "../foundation/ZEMBRepTypeConstants.h"

namespace
{
// Scopes of ZEMBConverter::ProcessUserOptions.
const int kPartScope = 1;
const int kSubAssemblyScope = 2;
} // namespace

ZEMBAssemblyImporter::ZEMBAssemblyImporter(ZEMBDocument& document)
    : ZEMBImportRepresentation(document), m_assemblyExporter(nullptr)
{
}

ZEMBAssemblyImporter::~ZEMBAssemblyImporter()
{
    m_assemblyExporter = nullptr;
}

const ZEMBRepType& ZEMBAssemblyImporter::GetType() const
{
    return ZEMBRepTypeAssembly;
}

ZEMBResult ZEMBAssemblyImporter::CreateDefinitionContext(const ZEMBIdentifier& definition, ZEMBConverterHandle& context)
{
    ZEMBResult result = ZEMB_E_FAIL;
    ZEMBConverter* converter = new ZEMBConverter();
    context = ZEMBConverterHandle(converter);
    if (converter == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBConverter* parent = GetTranslationContext();
    if (parent == nullptr) {
        return ZEMB_E_FAIL;
    }
    converter->SetAssemblyContext(*parent);

    bool isSubAssembly = false;
    if (m_assemblyExporter != nullptr) {
        result = m_assemblyExporter->IsSubAssembly(definition, isSubAssembly);
    }
    // Only a definition known for certain to be a sub-assembly is prepared
    // as one; anything the exporter could not answer is treated as a part.
    converter->ProcessUserOptions(result == ZEMB_S_OK && isSubAssembly ? kSubAssemblyScope : kPartScope);
    if (isSubAssembly) {
        return result;
    }

    ZEMBOptions options;
    ZEMBResult optionsResult = ZEMB_E_FAIL;
    if (m_assemblyExporter != nullptr) {
        optionsResult = m_assemblyExporter->GetDefinitionOptions(definition, options);
    }
    if (optionsResult.IsSuccess()) {
        // GetNext walks a ring from wherever the exporter left it, so the
        // options are taken in that order, each exactly once.
        const int count = options.Size();
        for (int i = 0; i < count; ++i) {
            ZEMBOption* option = nullptr;
            options.GetNext(option);
            if (option == nullptr) {
                continue;
            }
            ZEMBString name;
            ZEMBValue value;
            option->GetName(name);
            option->GetValue(value);
            converter->AddUserOption(name, value);
        }
    }
    return result;
}
