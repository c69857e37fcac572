// A format reader built outside the project against the installed package:
// a two-level assembly answered from arrays, counted by the library.
#include <cstdio>

#include <ZEMBAssemblyRepFactory.h>
#include <ZEMBAssemblyCompPathFinder.h>
#include <ZEMBDefaultAssemblyExporter.h>
#include <ZEMBDefaultAssemblyPartDefinitionImporter.h>
#include <ZEMBDocument.h>

namespace
{

// Root components 0..2 refer to definitions 10, 10 and 11; 11 is a
// sub-assembly with one component that refers to part 12.
class ArrayReader : public ZEMBDefaultAssemblyExporter
{
public:
    explicit ArrayReader(ZEMBDocument& document) : ZEMBDefaultAssemblyExporter(document) {}
    using ZEMBDefaultAssemblyExporter::GetComponent;
    using ZEMBDefaultAssemblyExporter::GetComponentsCount;

    ZEMBResult GetComponentsCount(int& count) override
    {
        count = 3;
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) override
    {
        // Has to agree with IsSubAssembly: 11 is the one definition with a child, while 10 and 12
        // report none.
        count = definition.GetEntityHandle() == 11 ? 1 : 0;
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponent(int index, ZEMBIdentifier& component) override
    {
        // The index doubles as the component handle, so root components 0 to 2 select the first
        // three entries of the table in GetDefinition.
        component = ZEMBIdentifier(static_cast<std::uint64_t>(index));
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponent(const ZEMBIdentifier&, int, ZEMBIdentifier& component) override
    {
        // Parent and index can be ignored because only 11 has a component, and just one. Handle 3
        // continues after the root handles and leads to part 12.
        component = ZEMBIdentifier(3);
        return ZEMB_S_OK;
    }
    ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) override
    {
        // Indexed by component handle, so handles must stay within 0 to 3; a further component
        // needs an entry here too.
        static const std::uint64_t definitions[] = {10, 10, 11, 12};
        definition = ZEMBIdentifier(definitions[component.GetEntityHandle()]);
        return ZEMB_S_OK;
    }
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override
    {
        isSubAssembly = definition.GetEntityHandle() == 11;
        return ZEMB_S_OK;
    }
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override
    {
        return ZEMB_E_NOT_IMPLEMENTED;
    }
};

} // namespace

int main()
{
    ZEMBDocumentHandle document(new ZEMBDocument(ZEMBString("ARRAY")));
    ZEMBHandle<ZEMBExportRepresentation> reader(new ArrayReader(*document));
    int parts = 0;
    // The handle is typed on the base class; the cast is valid because the object was created as
    // an ArrayReader just above.
    ZEMBResult counted = static_cast<ArrayReader*>(reader.Get())->GetUniquePartsCount(parts);

    ZEMBAssemblyImporter* importer = nullptr;
    long created = ZEMBCreateDefaultAssemblyPartDefinitionImporter(document, &importer);
    ZEMBHandle<ZEMBImportRepresentation> hold(importer);

    ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(ZEMBString("D:\\old\\car\\wheel.prt")));
    ZEMBFilePath found;
    finder.GetActualStoragePath(found);
    ZEMBHashMap<ZEMBString, ZEMBDirReader*> listings = finder.GetUpdatedPathToDirMap();
    // The map holds raw reader pointers, so it is handed back to the library once the finder has
    // been exercised.
    ZEMBReleaseDirReaders(listings);

    std::printf("unique parts: %d (%s), part importer: %s, type %s\n", parts, counted == ZEMB_S_OK ? "ok" : "failed",
                created == ZEMB_S_OK ? "created" : "failed", hold.IsValid() ? hold->GetType().GetName() : "-");
    // Definition 10 is used twice but counts once, and 11 is an assembly, so the distinct parts
    // are 10 and 12. The path finder's result does not affect the exit code.
    return counted == ZEMB_S_OK && parts == 2 && created == ZEMB_S_OK && hold.IsValid() ? 0 : 1;
}
