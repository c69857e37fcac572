// The exported C function that creates the part definition importer.
#include "ZEMBAssemblyRepFactory.h"
#include "ZEMBPartImporterSamples.h"
#include "ZEMBTestSupport.h"

#include <cstdint>

namespace
{
struct FactoryCase {
    const char* name;
    // Cleared, the factory is given a null document and has to refuse it even though memory is
    // available.
    bool withDocument;
    bool withMemory;
    std::int32_t expectedCode;
};

const FactoryCase kFactoryCases[] = {
    {"with memory", true, true, 0},
    {"without memory", true, false, 0x1000001},
    {"without document", false, true, 0x1000001},
};

TEST(PartDefinitionImporterFactory, CreatesAnImporterOrReportsWhyNot)
{
    for (const FactoryCase& row : kFactoryCases) {
        // Declared first in the loop body, so it is destroyed after the two documents and the
        // stale importer.
        ZEMBLeakCheck leakCheck;
        ZEMBSampleDocument document(S("SampleTarget"));
        ZEMBSampleDocument other(S("Other"));
        ZEMBAssemblyImporter* importer = nullptr;
        // A stale value in the caller's variable must be overwritten.
        ZEMBDefaultAssemblyPartDefinitionImporter stale(other);
        importer = &stale;

        // Taken once the documents and the stale importer exist, so that a change in the count
        // comes from the factory call alone.
        const long before = ZEMBMemoryManager::LiveBlocks();
        if (!row.withMemory) {
            ZEMBMemoryManager::FailAllocationsAfter(0);
        }
        const std::int32_t code =
            ZEMBCreateDefaultAssemblyPartDefinitionImporter(row.withDocument ? &document : nullptr, &importer);
        // Lifted right after the call, before the checks and the next row need memory of their
        // own.
        ZEMBMemoryManager::FailAllocationsAfter(-1);

        EXPECT_EQ(row.expectedCode, code) << row.name;
        if (row.expectedCode != 0) {
            EXPECT_EQ(nullptr, importer) << row.name;
            EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks()) << row.name;
            // The variable is null here, so there is nothing to delete.
            continue;
        }
        ASSERT_NE(nullptr, importer) << row.name;
        // One block more than before means that the importer object itself is the single
        // allocation that stays alive.
        EXPECT_EQ(before + 1, ZEMBMemoryManager::LiveBlocks()) << row.name << ": allocated by the memory manager";
        auto* created = dynamic_cast<ZEMBDefaultAssemblyPartDefinitionImporter*>(importer);
        ASSERT_NE(nullptr, created) << row.name;
        EXPECT_EQ(nullptr, ZEMBPartDefinitionImporterTestAccess::ExporterOf(*created)) << row.name;
        EXPECT_EQ(&document, importer->GetDocument()) << row.name;
        EXPECT_EQ(0u, importer->GetReferenceCount()) << row.name << ": the caller takes it over";
        EXPECT_STREQ("Assembly", importer->GetType().GetName()) << row.name;
        // The reference count is still zero, so the test deletes the importer directly instead of
        // releasing a reference.
        delete importer;
    }
}

TEST(PartDefinitionImporterFactory, NullResultVariableCreatesNothing)
{
    ZEMBSampleDocument document(S("SampleTarget"));
    const long before = ZEMBMemoryManager::LiveBlocks();
    EXPECT_EQ(0x1000001, ZEMBCreateDefaultAssemblyPartDefinitionImporter(&document, nullptr));
    // With nowhere to return the importer, a created one would show here as an extra live block.
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());
}
} // namespace
