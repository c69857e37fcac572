// The names the library publishes: representation types, the entity type
// names of the exporter interface, and the default exporter's storage-name
// texts. Format plug-ins and the framework match on these texts.
#include <cstring>

#include "ZEMBAssemblyExporter.h"
#include "ZEMBDefaultAssemblyExporter.h"
#include "ZEMBTestSupport.h"
#include "foundation/ZEMBRepTypeConstants.h"

namespace
{

TEST(ZEMBRepTypeNamesTest, TheTenTypesCarryTheirNames)
{
    struct Row {
        // A reference, so the checks work on the library's constant itself and not on a copy.
        const ZEMBRepType& type;
        const char* name;
    };
    const Row rows[] = {
        {ZEMBRepTypeBRep, "BRep"},
        {ZEMBRepTypeAssembly, "Assembly"},
        {ZEMBRepTypeVisualization, "Visualization"},
        {ZEMBRepTypeVisualizationHSF, "VisualizationHSF"},
        {ZEMBRepTypeMesh, "Mesh"},
        {ZEMBRepTypePMI, "PMI"},
        {ZEMBRepTypeManufacturing, "Manufacturing"},
        {ZEMBRepTypeDocumentFeature, "DocumentFeature"},
        {ZEMBRepTypeHeader, "Header"},
        {ZEMBRepTypeGeometry, "Geometry"},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(row.name, row.type.GetName()) << row.name;
        for (const Row& other : rows) {
            // Compares each type with all ten, itself included. The row addresses give the
            // expected answer: BRep equals BRep and differs from Mesh. Two constants that compared
            // equal by mistake would fail here.
            EXPECT_EQ(&row == &other, row.type == other.type) << row.name << " / " << other.name;
        }
    }
    EXPECT_EQ(3u, std::strlen(ZEMBRepTypePMI.GetName()));
}

// Builds the member's name as text and its value from one token, so the two cannot drift apart.
// ZEMBAssemblyTypePartEntity gives "ZEMBAssemblyTypePartEntity" beside
// ZEMBAssemblyExporter::ZEMBAssemblyTypePartEntity.
#define ZEMB_ENTITY_ROW(member)                                                                                        \
    {                                                                                                                  \
#member, ZEMBAssemblyExporter::member                                                                          \
    }

TEST(ZEMBEntityTypeNamesTest, EachReadsBackAsItsMemberName)
{
    struct Row {
        const char* member;
        const char* text;
    };
    const Row rows[] = {
        ZEMB_ENTITY_ROW(ZEMBAssemblyTypeComponentInstance),
        ZEMB_ENTITY_ROW(ZEMBAssemblyTypeComponentDefinition),
        ZEMB_ENTITY_ROW(ZEMBAssemblyTypeComponentDefinitionPath),
        ZEMB_ENTITY_ROW(ZEMBAssemblyTypePartEntityWithComponentDefinitionPath),
        ZEMB_ENTITY_ROW(ZEMBAssemblyTypePartEntity),
    };
    for (const Row& row : rows) {
        // Stops the test at a null text, so that a missing name is told apart from a wrong one.
        ASSERT_NE(nullptr, row.text) << row.member;
        EXPECT_STREQ(row.member, row.text);
    }
}

// These texts pass through U8 before the comparison, and the expected ones are typed out by hand,
// so renaming a member means editing both sides.
TEST(ZEMBStorageNameTextsTest, EachReadsBackAsItsMemberName)
{
    EXPECT_EQ("ZEMB_FORCE_EXACT_STORAGE_NAME", U8(ZEMBDefaultAssemblyExporter::ZEMB_FORCE_EXACT_STORAGE_NAME));
    EXPECT_EQ("ZEMB_GET_EXACT_STORAGE_NAME", U8(ZEMBDefaultAssemblyExporter::ZEMB_GET_EXACT_STORAGE_NAME));
}

} // namespace
