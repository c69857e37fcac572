#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZEMBDefaultAssemblyExporter.h"
#include "ZEMBSampleAssemblyExporter.h"
#include "ZEMBTestSupport.h"

namespace
{

// A reader that answers nothing but what the class leaves required.
class BareExporter : public ZEMBDefaultAssemblyExporter
{
public:
    using ZEMBDefaultAssemblyExporter::ZEMBDefaultAssemblyExporter;
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override
    {
        return ZEMB_E_NOT_IMPLEMENTED;
    }
};

// Root components A, B, C; A and B refer to part P, C to sub-assembly S,
// whose components SQ and SP refer to parts Q and P.
void BuildSharedPartAssembly(ZEMBSampleAssemblyExporter& exporter)
{
    exporter.AddRoot("A", "P");
    exporter.AddRoot("B", "P");
    exporter.AddRoot("C", "S");
    exporter.AddChild("S", "SQ", "Q");
    exporter.AddChild("S", "SP", "P");
}

class DefaultExporterTest : public ::testing::Test
{
protected:
    ZEMBSampleDocument m_document{S("XYZ")};
    ZEMBSampleAssemblyExporter m_exporter{m_document};
};

TEST_F(DefaultExporterTest, SharedPartIsCountedOnceAndNotAgainOnTheSecondCount)
{
    BuildSharedPartAssembly(m_exporter);

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(2, count);
    const std::vector<std::string> expected = {
        "GetComponentsCount()",  "GetComponent(0)",   "GetDefinition(A)",  "IsSubAssembly(P)", "GetComponent(1)",
        "GetDefinition(B)",      "IsSubAssembly(P)",  "GetComponent(2)",   "GetDefinition(C)", "IsSubAssembly(S)",
        "GetComponentsCount(S)", "GetComponent(S,0)", "GetDefinition(SQ)", "IsSubAssembly(Q)", "GetComponent(S,1)",
        "GetDefinition(SP)",     "IsSubAssembly(P)"};
    EXPECT_EQ(expected, m_exporter.calls);

    count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(0, count);
}

// The whole-assembly count answers with the last structural question it
// asked; the parts counted for the other components stay in the sum.
TEST(DefaultExporterRootCount, ResultIsThatOfTheLastStructuralQuestion)
{
    struct Row {
        const char* name;
        const char* failingCall;
        long code;
        int expectedCount;
        long expectedResult;
    };
    const Row rows[] = {
        {"nothing fails", "", ZEMB_S_OK, 2, ZEMB_S_OK},
        {"root count unanswered", "GetComponentsCount()", ZEMB_E_NOT_IMPLEMENTED, 0, ZEMB_E_NOT_IMPLEMENTED},
        {"first component fails", "GetComponent(0)", ZEMB_E_NOT_IMPLEMENTED, 2, ZEMB_S_OK},
        {"last component fails", "GetComponent(2)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
        {"last definition fails", "GetDefinition(C)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
        {"inner count fails", "IsSubAssembly(S)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_S_OK},
        {"inner component fails", "GetComponent(S,0)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_S_OK},
    };
    for (const Row& row : rows) {
        ZEMBSampleDocument document(S("XYZ"));
        ZEMBSampleAssemblyExporter exporter(document);
        BuildSharedPartAssembly(exporter);
        if (*row.failingCall != '\0') {
            exporter.Fail(row.failingCall, row.code);
        }
        int count = -1;
        ZEMBResult result = exporter.GetUniquePartsCount(count);
        EXPECT_ZEMB_RESULT(row.expectedResult, result) << row.name;
        EXPECT_EQ(row.expectedCount, count) << row.name;
    }
}

// One sub-assembly S with components SQ -> Q and SP -> P, counted on its own.
TEST(DefaultExporterDefinitionCount, ResultIsThatOfTheLastCallForTheLastComponent)
{
    struct Row {
        const char* name;
        const char* failingCall;
        long code;
        int expectedCount;
        long expectedResult;
    };
    const Row rows[] = {
        {"nothing fails", "", ZEMB_S_OK, 2, ZEMB_S_OK},
        {"IsSubAssembly unanswered", "IsSubAssembly(S)", ZEMB_E_NOT_IMPLEMENTED, 0, ZEMB_E_NOT_IMPLEMENTED},
        {"component count unanswered", "GetComponentsCount(S)", ZEMB_E_NOT_IMPLEMENTED, 0, ZEMB_S_OK},
        {"first component fails", "GetComponent(S,0)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_S_OK},
        {"last component fails", "GetComponent(S,1)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
        {"last definition fails", "GetDefinition(SP)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
        {"first inner count fails", "IsSubAssembly(Q)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_S_OK},
        {"last inner count fails", "IsSubAssembly(P)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
    };
    for (const Row& row : rows) {
        ZEMBSampleDocument document(S("XYZ"));
        ZEMBSampleAssemblyExporter exporter(document);
        exporter.AddChild("S", "SQ", "Q");
        exporter.AddChild("S", "SP", "P");
        if (*row.failingCall != '\0') {
            exporter.Fail(row.failingCall, row.code);
        }
        int count = -1;
        ZEMBResult result = exporter.GetUniquePartsCount(exporter.Id("S"), count);
        EXPECT_ZEMB_RESULT(row.expectedResult, result) << row.name;
        EXPECT_EQ(row.expectedCount, count) << row.name;
    }
}

TEST_F(DefaultExporterTest, PartIsCountedOnceOverTheExportersLife)
{
    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(m_exporter.Id("P"), count));
    EXPECT_EQ(1, count);
    for (int again = 0; again < 3; ++again) {
        count = -1;
        EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(m_exporter.Id("P"), count));
        EXPECT_EQ(0, count) << "repeat " << again;
    }

    m_exporter.AddRoot("A", "P");
    m_exporter.AddRoot("B", "Q");
    count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count) << "only Q is new";
}

TEST_F(DefaultExporterTest, PartsAreTheSameExactlyWhenTheirEntityHandlesAre)
{
    const std::uint64_t p = m_exporter.Id("P").GetEntityHandle();
    // Two identifiers of P that differ in their data word, and a second
    // entity that a reader might describe with the same file.
    m_exporter.AddRoot("A", ZEMBIdentifier(p, 1));
    m_exporter.AddRoot("B", ZEMBIdentifier(p, 2));
    m_exporter.AddRoot("C", "P copy");

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(2, count);
}

TEST_F(DefaultExporterTest, SubAssemblyWithoutComponentsCountsNothing)
{
    m_exporter.MarkSubAssembly("S");
    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(m_exporter.Id("S"), count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, m_exporter.CountOf("GetComponent(S,0)"));
}

TEST_F(DefaultExporterTest, InvalidDefinitionInsideSubAssemblyIsStillAsked)
{
    m_exporter.AddChild("S", "SQ", "Q");
    m_exporter.AddChild("S", "SX", ZEMBIdentifier());

    int count = -1;
    // The sample reader fails IsSubAssembly for an invalid identifier, and
    // that inner result, the last one, becomes the sub-assembly's.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetUniquePartsCount(m_exporter.Id("S"), count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, m_exporter.CountOf("IsSubAssembly(<invalid>)"));
}

TEST_F(DefaultExporterTest, InvalidDefinitionAtTheRootIsSkipped)
{
    m_exporter.AddRoot("A", "P");
    m_exporter.AddRoot("R", ZEMBIdentifier());

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0, m_exporter.CountOf("IsSubAssembly(<invalid>)"));
}

TEST_F(DefaultExporterTest, SubAssemblyUsedTwiceIsWalkedTwice)
{
    m_exporter.AddRoot("A", "S");
    m_exporter.AddRoot("B", "S");
    m_exporter.AddChild("S", "SP", "P");

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(2, m_exporter.CountOf("GetComponentsCount(S)"));
}

// A reader whose own count answers for Q: the recursion must ask it.
class OverridingCountExporter : public ZEMBSampleAssemblyExporter
{
public:
    using ZEMBSampleAssemblyExporter::GetUniquePartsCount;
    using ZEMBSampleAssemblyExporter::ZEMBSampleAssemblyExporter;
    ZEMBResult GetUniquePartsCount(const ZEMBIdentifier& definition, int& partCount) override
    {
        if (NameOf(definition) == "Q") {
            partCount = 10;
            return ZEMB_S_OK;
        }
        return ZEMBSampleAssemblyExporter::GetUniquePartsCount(definition, partCount);
    }
};

TEST(DefaultExporterOverride, RecursionGoesThroughTheReadersOwnCount)
{
    ZEMBSampleDocument document(S("XYZ"));
    OverridingCountExporter exporter(document);
    BuildSharedPartAssembly(exporter);

    int count = -1;
    EXPECT_ZEMB_OK(exporter.GetUniquePartsCount(count));
    EXPECT_EQ(11, count);
    EXPECT_EQ(0, exporter.CountOf("IsSubAssembly(Q)"));
}

// Assemblies that contain themselves: the walk must end, counting every part
// reachable without going round the cycle again.
TEST_F(DefaultExporterTest, SubAssemblyContainingItselfIsNotWalkedAgain)
{
    m_exporter.AddRoot("A", "S");
    m_exporter.AddChild("S", "SP", "P");
    m_exporter.AddChild("S", "SS", "S");

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, m_exporter.CountOf("GetComponentsCount(S)"));
    EXPECT_EQ(2, m_exporter.CountOf("IsSubAssembly(S)"));
}

TEST_F(DefaultExporterTest, CycleBranchAnswersFailWhenItIsTheLastComponent)
{
    m_exporter.AddChild("S", "SP", "P");
    m_exporter.AddChild("S", "SS", "S");

    int count = -1;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetUniquePartsCount(m_exporter.Id("S"), count));
    EXPECT_EQ(1, count);
}

TEST_F(DefaultExporterTest, ThreeCycleCountsEachPartOnceFromEveryEntry)
{
    m_exporter.AddChild("S1", "S1P", "P1");
    m_exporter.AddChild("S1", "S1S", "S2");
    m_exporter.AddChild("S2", "S2P", "P2");
    m_exporter.AddChild("S2", "S2S", "S3");
    m_exporter.AddChild("S3", "S3P", "P3");
    m_exporter.AddChild("S3", "S3S", "S1");
    m_exporter.AddRoot("A", "S1");
    m_exporter.AddRoot("B", "S2");

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(3, count);
    // Each entry walks the cycle once round.
    EXPECT_EQ(2, m_exporter.CountOf("GetComponentsCount(S1)"));
    EXPECT_EQ(2, m_exporter.CountOf("GetComponentsCount(S2)"));
    EXPECT_EQ(2, m_exporter.CountOf("GetComponentsCount(S3)"));
}

TEST_F(DefaultExporterTest, NestingDeeperThanTheBoundIsNotWalked)
{
    // S0 contains P0 and S1, S1 contains P1 and S2, ... each sub-assembly
    // distinct, so only the depth bound ends the walk.
    const int levels = ZEMBDefaultAssemblyExporter::MaxSubAssemblyDepth + 20;
    for (int i = 0; i < levels; ++i) {
        const std::string level = std::to_string(i);
        m_exporter.AddChild("S" + level, "C" + level, "P" + level);
        m_exporter.AddChild("S" + level, "D" + level, "S" + std::to_string(i + 1));
    }
    m_exporter.MarkSubAssembly("S" + std::to_string(levels));

    int count = -1;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetUniquePartsCount(m_exporter.Id("S0"), count));
    EXPECT_EQ(ZEMBDefaultAssemblyExporter::MaxSubAssemblyDepth, count);
    const std::string firstRefused = "S" + std::to_string(ZEMBDefaultAssemblyExporter::MaxSubAssemblyDepth);
    EXPECT_EQ(0, m_exporter.CountOf("GetComponentsCount(" + firstRefused + ")"));
}

TEST(DefaultExporterBare, UnansweredStructuralQuestionsLeaveOutputsAlone)
{
    ZEMBSampleDocument document(S("XYZ"));
    BareExporter exporter(document);
    const ZEMBIdentifier preset(9, 9);
    const ZEMBIdentifier subject(3);

    struct Row {
        const char* name;
        std::function<ZEMBResult(ZEMBDefaultAssemblyExporter&, bool& untouched)> call;
    };
    const Row rows[] = {
        {"GetAttributeExporter",
         [](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             int marker = 0;
             ZEMBAttributeExporter* const before = reinterpret_cast<ZEMBAttributeExporter*>(&marker);
             ZEMBAttributeExporter* out = before;
             ZEMBResult r = e.GetAttributeExporter(out);
             untouched = out == before;
             return r;
         }},
        {"GetComponentsCount(definition)",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             int n = 7;
             ZEMBResult r = e.GetComponentsCount(subject, n);
             untouched = n == 7;
             return r;
         }},
        {"GetComponentsCount()",
         [](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             int n = 7;
             ZEMBResult r = e.GetComponentsCount(n);
             untouched = n == 7;
             return r;
         }},
        {"GetComponent(definition, index)",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBIdentifier out = preset;
             ZEMBResult r = e.GetComponent(subject, 0, out);
             untouched = out == preset;
             return r;
         }},
        {"GetComponent(index)",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBIdentifier out = preset;
             ZEMBResult r = e.GetComponent(0, out);
             untouched = out == preset;
             return r;
         }},
        {"GetInstanceName",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBString out = S("keep");
             ZEMBResult r = e.GetInstanceName(subject, out);
             untouched = out.equals(S("keep"));
             return r;
         }},
        {"GetInstanceId",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBString out = S("keep");
             ZEMBResult r = e.GetInstanceId(subject, out);
             untouched = out.equals(S("keep"));
             return r;
         }},
        {"GetTransform",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             double matrix[16];
             for (double& value : matrix) {
                 value = 3.0;
             }
             double scale = 2.0;
             ZEMBResult r = e.GetTransform(subject, matrix, scale);
             untouched = scale == 2.0;
             for (double value : matrix) {
                 untouched = untouched && value == 3.0;
             }
             return r;
         }},
        {"GetDefinition",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBIdentifier out = preset;
             ZEMBResult r = e.GetDefinition(subject, out);
             untouched = out == preset;
             return r;
         }},
        {"IsGeneratedComponent",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             bool out = true;
             ZEMBResult r = e.IsGeneratedComponent(subject, out);
             untouched = out;
             return r;
         }},
        {"IsSubAssembly",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             bool out = true;
             ZEMBResult r = e.IsSubAssembly(subject, out);
             untouched = out;
             return r;
         }},
    };
    for (const Row& row : rows) {
        bool untouched = false;
        ZEMBResult result = row.call(exporter, untouched);
        EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, result) << row.name;
        EXPECT_TRUE(untouched) << row.name;
    }
}

TEST(DefaultExporterBare, CountsNothingAndNamesEveryDefinitionPart1)
{
    ZEMBSampleDocument document(S("XYZ"));
    BareExporter exporter(document);

    int count = 5;
    EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, exporter.GetUniquePartsCount(count));
    EXPECT_EQ(0, count);
    count = 5;
    EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, exporter.GetUniquePartsCount(ZEMBIdentifier(1), count));
    EXPECT_EQ(0, count);

    for (const ZEMBIdentifier& definition : {ZEMBIdentifier(1), ZEMBIdentifier(2), ZEMBIdentifier()}) {
        ZEMBString name;
        EXPECT_ZEMB_OK(exporter.GetDefinitionName(definition, name));
        EXPECT_EQ("Part1", U8(name)) << "handle " << definition.GetEntityHandle();
    }
    EXPECT_STREQ("Assembly", exporter.GetType().GetName());
}

TEST(DefaultExporterNames, GeneratedNamesComeFromKindAndCounter)
{
    struct Row {
        const char* name;
        const char* definition;
        const char* failingCall;
        int counter;
        const char* expected;
    };
    const Row rows[] = {
        {"part", "P", "", 1, "Part1"},
        {"sub-assembly", "S", "", 1, "Assembly1"},
        {"counter set by the reader", "S", "", 7, "Assembly7"},
        {"IsSubAssembly unanswered", "S", "IsSubAssembly(S)", 1, "Part1"},
    };
    for (const Row& row : rows) {
        ZEMBSampleDocument document(S("XYZ"));
        ZEMBSampleAssemblyExporter exporter(document);
        exporter.MarkSubAssembly("S");
        exporter.SetCounter(row.counter);
        if (*row.failingCall != '\0') {
            exporter.Fail(row.failingCall, ZEMB_E_NOT_IMPLEMENTED);
        }
        ZEMBString name = S("before");
        EXPECT_ZEMB_OK(exporter.GetDefinitionName(exporter.Id(row.definition), name)) << row.name;
        EXPECT_EQ(row.expected, U8(name)) << row.name;
        EXPECT_EQ(0, exporter.Names().m_count) << row.name << ": no entry is added";

        // The counter does not advance: the same name again.
        ZEMBString again;
        EXPECT_ZEMB_OK(exporter.GetDefinitionName(exporter.Id(row.definition), again)) << row.name;
        EXPECT_EQ(row.expected, U8(again)) << row.name;
    }
}

TEST_F(DefaultExporterTest, StoredNameIsReturnedWithoutAskingIsSubAssembly)
{
    m_exporter.MarkSubAssembly("S");
    m_exporter.Names().Add(m_exporter.Id("P"), S("Wheel"));
    m_exporter.Names().Add(m_exporter.Id("S"), S("Chassis"));

    ZEMBString name;
    EXPECT_ZEMB_OK(m_exporter.GetDefinitionName(m_exporter.Id("P"), name));
    EXPECT_EQ("Wheel", U8(name));
    // Found by entity handle, whatever the data word.
    EXPECT_ZEMB_OK(m_exporter.GetDefinitionName(ZEMBIdentifier(m_exporter.Id("S").GetEntityHandle(), 42), name));
    EXPECT_EQ("Chassis", U8(name));
    EXPECT_TRUE(m_exporter.calls.empty());
}

TEST_F(DefaultExporterTest, StoredEmptyNameFails)
{
    m_exporter.Names().Add(m_exporter.Id("P"), ZEMBString());

    ZEMBString name = S("before");
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetDefinitionName(m_exporter.Id("P"), name));
    EXPECT_EQ(0, name.length());
    EXPECT_TRUE(m_exporter.calls.empty());
}

// A reader that stores a name while it is asked about the definition.
class StoringExporter : public ZEMBSampleAssemblyExporter
{
public:
    using ZEMBSampleAssemblyExporter::ZEMBSampleAssemblyExporter;
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override
    {
        Names().Add(definition, S("Stale"));
        return ZEMBSampleAssemblyExporter::IsSubAssembly(definition, isSubAssembly);
    }
};

TEST(DefaultExporterNames, EntryMadeMeanwhileTakesTheGeneratedName)
{
    ZEMBSampleDocument document(S("XYZ"));
    StoringExporter exporter(document);
    const ZEMBIdentifier part = exporter.Id("P");

    ZEMBString name;
    EXPECT_ZEMB_OK(exporter.GetDefinitionName(part, name));
    EXPECT_EQ("Part1", U8(name));
    const int slot = exporter.Names().Find(part);
    ASSERT_GE(slot, 0);
    EXPECT_EQ("Part1", U8(exporter.Names().m_values[slot]));
    EXPECT_EQ(1, exporter.Names().m_count);
}

// A reader that hides its document behind GetDocument.
class NoDocumentExporter : public ZEMBSampleAssemblyExporter
{
public:
    using ZEMBSampleAssemblyExporter::ZEMBSampleAssemblyExporter;
    ZEMBDocument* GetDocument() const override { return nullptr; }
};

TEST(DefaultExporterDocumentType, EveryDefinitionHasTheSourceDocumentsType)
{
    ZEMBSampleDocument document(S("XYZ"));
    ZEMBSampleAssemblyExporter plain(document);
    NoDocumentExporter hidden(document);
    plain.MarkSubAssembly("S");

    for (ZEMBDefaultAssemblyExporter* exporter :
         {static_cast<ZEMBDefaultAssemblyExporter*>(&plain), static_cast<ZEMBDefaultAssemblyExporter*>(&hidden)}) {
        for (const ZEMBIdentifier& definition : {plain.Id("P"), plain.Id("S"), ZEMBIdentifier()}) {
            ZEMBString type;
            EXPECT_ZEMB_OK(exporter->GetDefinitionDocumentType(definition, type));
            EXPECT_EQ("XYZ", U8(type)) << "handle " << definition.GetEntityHandle();
        }
    }
    EXPECT_TRUE(plain.calls.empty());
}

TEST(DefaultExporterResolvePath, WithoutDocumentLeavesTheOutputAlone)
{
    ZEMBSampleDocument document(S("XYZ"));
    document.SetFilePath(ZEMBFilePath(S("C:\\asm\\car.asm")));
    NoDocumentExporter exporter(document);

    ZEMBFilePath component(S("sub\\wheel.prt"));
    ZEMBFilePath resolved(S("unchanged"));
    EXPECT_ZEMB_RESULT(ZEMB_E_NO_DOCUMENT, exporter.ResolveComponentPath(component, resolved));
    EXPECT_EQ("unchanged", U8(resolved.GetPath()));
}

TEST(DefaultExporterResolvePath, ResolvesAgainstTheDocumentsFile)
{
    struct Row {
        const char* name;
        const char* documentFile; // empty: the document has no file
        const char* component;
        const char* expected;
    };
    const Row rows[] = {
        {"no file, relative", "", "sub\\wheel.prt", "sub\\wheel.prt"},
        {"no file, absolute", "", "D:\\parts\\bolt.prt", "D:\\parts\\bolt.prt"},
        {"relative lands beside the document", "C:\\asm\\car.asm", "sub\\wheel.prt", "C:\\asm\\sub\\wheel.prt"},
        {"bare name", "C:\\asm\\car.asm", "wheel.prt", "C:\\asm\\wheel.prt"},
        {"absolute stays", "C:\\asm\\car.asm", "D:\\parts\\bolt.prt", "D:\\parts\\bolt.prt"},
        {"share stays", "C:\\asm\\car.asm", "\\\\server\\parts\\bolt.prt", "\\\\server\\parts\\bolt.prt"},
        {"forward slashes", "/data/asm/car.asm", "sub/wheel.prt", "/data/asm/sub/wheel.prt"},
    };
    for (const Row& row : rows) {
        ZEMBSampleDocument document(S("XYZ"));
        if (*row.documentFile != '\0') {
            document.SetFilePath(ZEMBFilePath(S(row.documentFile)));
        }
        ZEMBSampleAssemblyExporter exporter(document);
        ZEMBFilePath component(S(row.component));
        ZEMBFilePath resolved(S("before"));
        EXPECT_ZEMB_OK(exporter.ResolveComponentPath(component, resolved)) << row.name;
        EXPECT_EQ(row.expected, U8(resolved.GetPath())) << row.name;
        EXPECT_EQ(row.component, U8(component.GetPath())) << row.name << ": the input is kept";
    }
}

TEST(DefaultExporterTexts, ExportedTextsReadAsTheirNames)
{
    EXPECT_EQ("ZEMB_FORCE_EXACT_STORAGE_NAME", U8(ZEMBDefaultAssemblyExporter::ZEMB_FORCE_EXACT_STORAGE_NAME));
    EXPECT_EQ("ZEMB_GET_EXACT_STORAGE_NAME", U8(ZEMBDefaultAssemblyExporter::ZEMB_GET_EXACT_STORAGE_NAME));
}

// Enough parts and names to grow both tables, held and released the way the
// framework does it.
TEST(DefaultExporterMemory, ReleasingTheExporterFreesEverything)
{
    ZEMBLeakCheck leakCheck;
    ZEMBDocumentHandle document(new ZEMBSampleDocument(S("XYZ")));
    ASSERT_TRUE(document.IsValid());
    {
        ZEMBHandle<ZEMBSampleAssemblyExporter> exporter(new ZEMBSampleAssemblyExporter(*document.Get()));
        ASSERT_TRUE(exporter.IsValid());
        for (int i = 0; i < 40; ++i) {
            const std::string part = "P" + std::to_string(i);
            exporter->AddRoot("A" + std::to_string(i), part);
            exporter->AddChild("S", "SC" + std::to_string(i), part);
            exporter->Names().Add(exporter->Id(part), S(part.c_str()));
        }
        exporter->AddRoot("B", "S");
        int count = -1;
        EXPECT_ZEMB_OK(exporter->GetUniquePartsCount(count));
        EXPECT_EQ(40, count);
        ZEMBString name;
        EXPECT_ZEMB_OK(exporter->GetDefinitionName(exporter->Id("P39"), name));
        EXPECT_EQ("P39", U8(name));
        EXPECT_ZEMB_OK(exporter->GetDefinitionName(exporter->Id("S"), name));
        EXPECT_EQ("Assembly1", U8(name));
    }
}

} // namespace
