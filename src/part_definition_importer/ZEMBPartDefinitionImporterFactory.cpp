#include "ZEMBAssemblyRepFactory.h"

#include "ZEMBDefaultAssemblyPartDefinitionImporter.h"
#include "ZEMBResult.h"

extern "C" std::int32_t ZEMBCreateDefaultAssemblyPartDefinitionImporter(ZEMBDocument* document,
                                                                        ZEMBAssemblyImporter** importer)
{
    if (importer == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBDefaultAssemblyPartDefinitionImporter* created = nullptr;
    if (document != nullptr) {
        // The class's operator new takes the memory from ZEMBMemoryManager
        // and yields null, without constructing, when there is none.
        created = new ZEMBDefaultAssemblyPartDefinitionImporter(*document);
    }
    *importer = created;
    return created != nullptr ? ZEMB_S_OK : ZEMB_E_FAIL;
}
