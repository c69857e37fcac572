/*
 * Checks the settings an importer picks for a part's target document: its type, its binary flag
 * and its representation types. Each getter forms an option name from the part document, looks it
 * up in the attached converter and falls back to a default or to the part itself. The tests vary
 * the converter's options, the part's answers and the attached converter, then compare both the
 * result code and the output. Outputs are often filled beforehand, so a value left alone can be
 * told from one that was written.
 */
#include <string>
#include <vector>

#include "ImporterTestSupport.h"

namespace
{

// Keeps the order of the list, so comparing the text also checks the order of the types.
std::string Names(const ZEMBRepTypes& types)
{
    return U8(types.ToString());
}

class PartTargetSettingsTest : public ::testing::Test
{
protected:
    // Type Step with BRep as first representation gives the prefix "Step.BRep." used by the
    // options below. The importer gets the converter's address; m_converter is declared before
    // m_importer and so outlives it.
    PartTargetSettingsTest() : m_part("Step"), m_importer(m_target)
    {
        m_part.SetRepresentations(ZEMBRepTypes(S("BRep,Mesh")));
        m_importer.SetTranslationContext(&m_converter);
    }

    void AddOption(const char* name, const ZEMBValue& value) { m_converter.AddUserOption(S(name), value); }

    SampleDocument m_target;
    SampleDocument m_part;
    ZEMBConverter m_converter;
    TestImporter m_importer;
};

TEST_F(PartTargetSettingsTest, OptionNamesComeFromTheDocumentTypeAndItsFirstRepresentation)
{
    struct Row {
        const char* name;
        const char* representations;
        const char* documentTypeOption;
        const char* binaryOption;
    };
    const Row rows[] = {
        {"two representation types", "BRep,Mesh", "Step.BRep.PartTargetDocumentType", "Step.BRep.BinaryTargetDocument"},
        {"no representation type", "", "Step.PartTargetDocumentType", "Step.BinaryTargetDocument"},
    };
    for (const Row& row : rows) {
        m_part.SetRepresentations(ZEMBRepTypes(S(row.representations)));
        m_importer.optionsAsked.clear();
        ZEMBString type;
        bool binary = false;
        ZEMBRepTypes preferred;
        // No option is set, so these calls find nothing; what counts is the names they ask for.
        // Without a representation type the middle section disappears together with its dot, and
        // the third name never has that section.
        m_importer.GetPartImportDocumentType(&m_part, type);
        m_importer.GetPartImportDocumentSaveFormatType(&m_part, binary);
        m_importer.GetPartPreferredRepresentation(&m_part, preferred);
        EXPECT_EQ((std::vector<std::string>{row.documentTypeOption, row.binaryOption, "Step.Representation"}),
                  m_importer.optionsAsked)
            << row.name;
    }
}

TEST_F(PartTargetSettingsTest, DocumentTypeIsTheOptionTextOrEmpty)
{
    // The old text shows that a missing option clears the output rather than leaving it.
    ZEMBString type = S("left over");
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.GetPartImportDocumentType(&m_part, type));
    EXPECT_EQ("", U8(type));

    AddOption("Step.BRep.PartTargetDocumentType", ZEMBValue("JT"));
    EXPECT_ZEMB_OK(m_importer.GetPartImportDocumentType(&m_part, type));
    EXPECT_EQ("JT", U8(type));
}

TEST_F(PartTargetSettingsTest, BinaryFlagDefaultsToTrue)
{
    // Starts as false, so the true seen afterwards must have been written by the failing call.
    bool binary = false;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.GetPartImportDocumentSaveFormatType(&m_part, binary));
    EXPECT_TRUE(binary);

    AddOption("Step.BRep.BinaryTargetDocument", ZEMBValue(false));
    EXPECT_ZEMB_OK(m_importer.GetPartImportDocumentSaveFormatType(&m_part, binary));
    EXPECT_FALSE(binary);
}

TEST_F(PartTargetSettingsTest, UnreadableBinaryFlagReportsTheReadAndKeepsTrue)
{
    // The option exists but its text cannot be read as a flag. The outcome matches that of a
    // missing option: failure, with the default true.
    AddOption("Step.BRep.BinaryTargetDocument", ZEMBValue("perhaps"));
    bool binary = false;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.GetPartImportDocumentSaveFormatType(&m_part, binary));
    EXPECT_TRUE(binary);
}

// Unlike a missing option, a null document writes no defaults: false stays false and the texts
// stay. The empty list of asked options shows that the getters return before any lookup.
TEST_F(PartTargetSettingsTest, NullDocumentLeavesOutputsAlone)
{
    ZEMBString type = S("kept");
    bool binary = false;
    ZEMBRepTypes preferred(S("Mesh"));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.GetPartImportDocumentType(nullptr, type));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.GetPartImportDocumentSaveFormatType(nullptr, binary));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.GetPartPreferredRepresentation(nullptr, preferred));
    EXPECT_EQ("kept", U8(type));
    EXPECT_FALSE(binary);
    EXPECT_EQ("Mesh", Names(preferred));
    EXPECT_TRUE(m_importer.optionsAsked.empty());
}

// A value naming "Assembly" (with that case, anywhere) is not taken: the
// part's own types are used, and their query's result is returned.
TEST_F(PartTargetSettingsTest, PreferredRepresentationOption)
{
    struct Row {
        const char* name;
        const char* option; // null: no option
        long documentAnswer;
        const char* expectedTypes;
        long expectedResult;
        // 0 shows that an accepted option replaces the part's own answer without asking for it.
        int expectedDocumentQueries;
    };
    const Row rows[] = {
        {"option without Assembly", "Mesh,PMI", ZEMB_S_OK, "Mesh,PMI", ZEMB_S_OK, 0},
        {"option naming Assembly", "BRep,Assembly", ZEMB_S_OK, "BRep,Mesh", ZEMB_S_OK, 1},
        {"Assembly inside a word", "SubAssemblyParts", ZEMB_S_OK, "BRep,Mesh", ZEMB_S_OK, 1},
        {"assembly in lower case", "assembly,Mesh", ZEMB_S_OK, "assembly,Mesh", ZEMB_S_OK, 0},
        {"no option", nullptr, ZEMB_S_OK, "BRep,Mesh", ZEMB_S_OK, 1},
        {"no option, document fails", nullptr, ZEMB_E_NOT_IMPLEMENTED, "", ZEMB_E_NOT_IMPLEMENTED, 1},
        {"option naming Assembly, document fails", "Assembly", ZEMB_E_FAIL, "", ZEMB_E_FAIL, 1},
    };
    for (const Row& row : rows) {
        // A new converter per row, so an option set in one row cannot be found in the next.
        ZEMBConverter converter;
        if (row.option != nullptr) {
            converter.AddUserOption(S("Step.Representation"), ZEMBValue(row.option));
        }
        m_importer.SetTranslationContext(&converter);
        m_part.representationAnswer = row.documentAnswer;
        // The part is shared by all rows, so its count must start again for each.
        m_part.representationQueries = 0;
        // Header occurs in no expected list, so a leftover would be noticed; when the document
        // fails, the list must come back empty.
        ZEMBRepTypes preferred(S("Header"));

        EXPECT_ZEMB_RESULT(row.expectedResult, m_importer.GetPartPreferredRepresentation(&m_part, preferred))
            << row.name;
        EXPECT_EQ(row.expectedTypes, Names(preferred)) << row.name;
        EXPECT_EQ(row.expectedDocumentQueries, m_part.representationQueries) << row.name;
    }
    // The importer still holds the address of the last row's converter, which ended with the loop,
    // so the fixture's own is attached again.
    m_importer.SetTranslationContext(&m_converter);
}

TEST_F(PartTargetSettingsTest, RepresentationsAddPMIThenManufacturingFromTheConverter)
{
    struct Row {
        const char* name;
        const char* converterTypes; // null: no converter
        const char* expected;
    };
    // The first row lists Manufacturing before PMI, yet PMI is added first: the order is fixed and
    // not taken from the converter. Mesh is not carried over.
    const Row rows[] = {
        {"converter with both", "BRep,Manufacturing,PMI", "BRep,PMI,Manufacturing"},
        {"converter with Manufacturing only", "Manufacturing", "BRep,Manufacturing"},
        {"converter with Mesh only", "Mesh", "BRep"},
        {"no converter", nullptr, "BRep"},
    };
    m_part.SetRepresentations(ZEMBRepTypes(S("BRep")));
    for (const Row& row : rows) {
        ZEMBConverter converter;
        converter.SetRepresentations(ZEMBRepTypes(S(row.converterTypes != nullptr ? row.converterTypes : "")));
        // Null detaches the converter altogether, which must leave the part's own types and still
        // succeed.
        m_importer.SetTranslationContext(row.converterTypes != nullptr ? &converter : nullptr);
        ZEMBRepTypes representations;

        EXPECT_ZEMB_OK(m_importer.GetPartRepresentations(&m_part, representations)) << row.name;
        EXPECT_EQ(row.expected, Names(representations)) << row.name;
    }
    m_importer.SetTranslationContext(&m_converter);
}

TEST_F(PartTargetSettingsTest, FailingPreferredRepresentationGivesEmptyList)
{
    m_converter.SetRepresentations(ZEMBRepTypes(S("PMI")));
    // Neither the old BRep nor the converter's PMI may remain: a failed preference ends the work
    // before anything is added.
    ZEMBRepTypes representations(S("BRep"));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.GetPartRepresentations(nullptr, representations));
    EXPECT_EQ("", Names(representations));
}

// A writer's own preference takes effect in the full list.
class PreferringImporter : public TestImporter
{
public:
    using TestImporter::TestImporter;
    // Writes its list whatever it answers, so a test can see whether a list that came with a
    // failure is used.
    ZEMBResult GetPartPreferredRepresentation(ZEMBDocument*, ZEMBRepTypes& representations) override
    {
        ++calls;
        representations = ZEMBRepTypes(S("Visualization"));
        return answer;
    }
    long answer = ZEMB_S_OK;
    int calls = 0;
};

TEST_F(PartTargetSettingsTest, RepresentationsAskThePreferenceThroughTheVirtualTable)
{
    PreferringImporter importer(m_target);
    m_converter.SetRepresentations(ZEMBRepTypes(S("PMI")));
    importer.SetTranslationContext(&m_converter);
    ZEMBRepTypes representations;

    EXPECT_ZEMB_OK(importer.GetPartRepresentations(&m_part, representations));
    // Visualization can only come from the override, as the part itself has BRep and Mesh; PMI is
    // still added from the converter.
    EXPECT_EQ("Visualization,PMI", Names(representations));
    EXPECT_EQ(1, importer.calls);

    importer.answer = ZEMB_E_NOT_IMPLEMENTED;
    EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, importer.GetPartRepresentations(&m_part, representations));
    // The override wrote Visualization again, but its failure discards that list as well.
    EXPECT_EQ("", Names(representations));
}

} // namespace
