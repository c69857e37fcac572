// The converter that ZEMBAssemblyImporter makes for one component
// definition: which scope it processes, which result it reports and which
// of the exporter's options it takes over, in which order.
#include "ZEMBAssemblyExporter.h"
#include "ZEMBAssemblyImporter.h"
#include "ZEMBDefaultAssemblyPartDefinitionImporter.h"
#include "ZEMBTestSupport.h"

#include <string>
#include <vector>

namespace
{
// Answers the two questions CreateDefinitionContext asks as each case
// needs, or not at all (the interface's own answer), and records them.
class RecordingExporter : public ZEMBAssemblyExporter
{
public:
    explicit RecordingExporter(ZEMBDocument& document) : ZEMBAssemblyExporter(document) {}

    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override
    {
        // Recorded before the answer is chosen, so a question left to the base class counts as
        // asked too.
        calls.push_back("IsSubAssembly(" + std::to_string(definition.GetEntityHandle()) + ")");
        if (!answersIsSubAssembly) {
            return ZEMBAssemblyExporter::IsSubAssembly(definition, isSubAssembly);
        }
        // The flag is set whatever result follows, which lets a row combine a true flag with a
        // failure.
        isSubAssembly = subAssemblyFlag;
        return subAssemblyAnswer;
    }

    ZEMBResult GetDefinitionOptions(const ZEMBIdentifier& definition, ZEMBOptions& options) override
    {
        calls.push_back("GetDefinitionOptions(" + std::to_string(definition.GetEntityHandle()) + ")");
        if (!answersOptions) {
            return ZEMBAssemblyExporter::GetDefinitionOptions(definition, options);
        }
        // The options are filled in even when optionsAnswer is a failure. The row "options lookup
        // fails" relies on this to show that the importer then takes none of them.
        options.AddOption(S("a"), ZEMBValue("1"));
        options.AddOption(S("b"), ZEMBValue("2"));
        options.AddOption(S("c"), ZEMBValue("3"));
        // Moves the list's GetNext cursor before the importer sees it. With cursorAdvance 1, "a"
        // is skipped here, and the importer's own walk gives b, c and then a, as the cursor wraps
        // round.
        for (int i = 0; i < cursorAdvance; ++i) {
            ZEMBOption* skipped = nullptr;
            options.GetNext(skipped);
        }
        return optionsAnswer;
    }

    // The rest of the interface is not asked by the importer base.
    ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetComponentsCount(const ZEMBIdentifier&, int&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetComponentsCount(int&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetComponent(const ZEMBIdentifier&, int, ZEMBIdentifier&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetComponent(int, ZEMBIdentifier&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetInstanceName(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetInstanceId(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetTransform(const ZEMBIdentifier&, double* const, double&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetDefinition(const ZEMBIdentifier&, ZEMBIdentifier&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetDefinitionName(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetDefinitionDocumentType(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_FAIL; }
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override { return ZEMB_E_FAIL; }

    std::vector<std::string> calls;
    // The defaults describe a plain part: both questions succeed, the flag is false and the cursor
    // is at the start.
    bool answersIsSubAssembly = true;
    long subAssemblyAnswer = ZEMB_S_OK;
    bool subAssemblyFlag = false;
    bool answersOptions = true;
    long optionsAnswer = ZEMB_S_OK;
    int cursorAdvance = 0;
};

// The base's constructor is protected; a writer derives from it.
class SampleAssemblyImporter : public ZEMBAssemblyImporter
{
public:
    explicit SampleAssemblyImporter(ZEMBDocument& document) : ZEMBAssemblyImporter(document) {}
    // The importer takes no counted reference, as DestructionLeavesTheExporterAlone checks, so the
    // caller must keep the exporter alive while it is set.
    void SetExporter(ZEMBAssemblyExporter* exporter) { m_assemblyExporter = exporter; }
    ZEMBAssemblyExporter* Exporter() const { return m_assemblyExporter; }
};

// "name=value" for each option of the converter, in its order.
std::vector<std::string> OptionsOf(ZEMBConverter* converter)
{
    std::vector<std::string> texts;
    ZEMBOptions* options = nullptr;
    converter->GetUserOptions(options);
    // Reads by index and not with GetNext, so the result shows the stored order, wherever the
    // cursor stands.
    for (int i = 0; i < options->Size(); ++i) {
        ZEMBString name;
        ZEMBString value;
        options->Get(i)->GetName(name);
        options->Get(i)->GetValue(value);
        texts.push_back(U8(name) + "=" + U8(value));
    }
    return texts;
}

// The handle 7 is what appears in the recorded calls, so kAsked and kOptionsAsked must change with
// it.
const ZEMBIdentifier kDefinition(7);

class AssemblyImporterTest : public ::testing::Test
{
protected:
    AssemblyImporterTest()
        : m_document(new ZEMBSampleDocument(S("Target"))), m_source(new ZEMBSampleDocument(S("Source"))),
          m_parent(new ZEMBConverter()), m_exporter(new RecordingExporter(*m_source)),
          m_importer(new SampleAssemblyImporter(*m_document))
    {
        // Parent options reach the new converter through ProcessUserOptions,
        // before the definition's own: "P" shows where that call stands.
        m_parent->AddUserOption(S("P"), ZEMBValue("parent"));
        m_importer->SetTranslationContext(m_parent);
        m_importer->SetExporter(m_exporter);
    }

    // Declared first and so destroyed last, once the handles below have released their objects.
    // Those go in reverse order: the importer before the exporter, the parent and the documents.
    ZEMBLeakCheck m_leakCheck;
    ZEMBDocumentHandle m_document;
    ZEMBDocumentHandle m_source;
    ZEMBConverterHandle m_parent;
    ZEMBHandle<RecordingExporter> m_exporter;
    ZEMBHandle<SampleAssemblyImporter> m_importer;
};

// The fields up to cursorAdvance set up the exporter; the expected ones hold what the call must
// return, ask and leave in the new converter.
struct ContextCase {
    const char* name;
    bool withExporter;
    bool answersIsSubAssembly;
    long subAssemblyAnswer;
    bool subAssemblyFlag;
    bool answersOptions;
    long optionsAnswer;
    int cursorAdvance;
    long expectedResult;
    // 2 when the definition is a sub-assembly, 1 in the other cases, including failures.
    std::vector<int> expectedScopes;
    std::vector<std::string> expectedCalls;
    std::vector<std::string> expectedOptions;
};

// These strings must stay above the table, which copies them during its own initialization; within
// one source file that runs in order of definition.
const std::string kAsked = "IsSubAssembly(7)";
const std::string kOptionsAsked = "GetDefinitionOptions(7)";

// Scope 2 needs both success and a true flag. The options question depends on the flag alone: a
// true flag with ZEMB_E_NO_DOCUMENT gives scope 1 and no question, while ZEMB_E_FAIL with a false
// flag still takes a, b and c. The result returned is that of IsSubAssembly, so a failed options
// lookup is still ZEMB_S_OK; without an exporter it is ZEMB_E_FAIL.
const ContextCase kContextCases[] = {
    {"sub-assembly", true, true, ZEMB_S_OK, true, true, ZEMB_S_OK, 0, ZEMB_S_OK, {2}, {kAsked}, {"P=parent"}},
    {"part with three options",
     true,
     true,
     ZEMB_S_OK,
     false,
     true,
     ZEMB_S_OK,
     0,
     ZEMB_S_OK,
     {1},
     {kAsked, kOptionsAsked},
     {"P=parent", "a=1", "b=2", "c=3"}},
    {"options in the order GetNext gives",
     true,
     true,
     ZEMB_S_OK,
     false,
     true,
     ZEMB_S_OK,
     1,
     ZEMB_S_OK,
     {1},
     {kAsked, kOptionsAsked},
     {"P=parent", "b=2", "c=3", "a=1"}},
    {"neither question answered",
     true,
     false,
     ZEMB_S_OK,
     false,
     false,
     ZEMB_S_OK,
     0,
     ZEMB_E_NOT_IMPLEMENTED,
     {1},
     {kAsked, kOptionsAsked},
     {"P=parent"}},
    {"sub-assembly flag with a failure",
     true,
     true,
     ZEMB_E_NO_DOCUMENT,
     true,
     true,
     ZEMB_S_OK,
     0,
     ZEMB_E_NO_DOCUMENT,
     {1},
     {kAsked},
     {"P=parent"}},
    {"failure without the flag still takes the options",
     true,
     true,
     ZEMB_E_FAIL,
     false,
     true,
     ZEMB_S_OK,
     0,
     ZEMB_E_FAIL,
     {1},
     {kAsked, kOptionsAsked},
     {"P=parent", "a=1", "b=2", "c=3"}},
    {"options lookup fails",
     true,
     true,
     ZEMB_S_OK,
     false,
     true,
     ZEMB_E_FAIL,
     0,
     ZEMB_S_OK,
     {1},
     {kAsked, kOptionsAsked},
     {"P=parent"}},
    {"no exporter", false, true, ZEMB_S_OK, false, true, ZEMB_S_OK, 0, ZEMB_E_FAIL, {1}, {}, {"P=parent"}},
};

TEST_F(AssemblyImporterTest, DefinitionContextFollowsTheExportersAnswers)
{
    for (const ContextCase& row : kContextCases) {
        // A new exporter for each row, so its list of calls starts empty.
        RecordingExporter exporter(*m_source);
        exporter.answersIsSubAssembly = row.answersIsSubAssembly;
        exporter.subAssemblyAnswer = row.subAssemblyAnswer;
        exporter.subAssemblyFlag = row.subAssemblyFlag;
        exporter.answersOptions = row.answersOptions;
        exporter.optionsAnswer = row.optionsAnswer;
        exporter.cursorAdvance = row.cursorAdvance;
        m_importer->SetExporter(row.withExporter ? &exporter : nullptr);

        ZEMBConverterHandle context;
        EXPECT_ZEMB_RESULT(row.expectedResult, m_importer->CreateDefinitionContext(kDefinition, context)) << row.name;
        // A converter is expected even in the rows that report a failure. The checks below
        // dereference it, so the test must stop here without one.
        ASSERT_TRUE(context.IsValid()) << row.name;
        EXPECT_EQ(m_parent.Get(), context->GetAssemblyContext()) << row.name;
        EXPECT_EQ(row.expectedScopes, context->GetProcessedScopes()) << row.name;
        EXPECT_EQ(row.expectedCalls, exporter.calls) << row.name;
        EXPECT_EQ(row.expectedOptions, OptionsOf(context)) << row.name;
        // The parent is only read.
        EXPECT_EQ(std::vector<std::string>{"P=parent"}, OptionsOf(m_parent)) << row.name;
    }
    // The last row's exporter ended with the loop, so the importer must not keep pointing to it.
    m_importer->SetExporter(nullptr);
}

// Differs from the "no exporter" row, which also returns ZEMB_E_FAIL but still gets the parent,
// scope 1 and "P". Here the fixture's exporter is set, yet it is not asked.
TEST_F(AssemblyImporterTest, WithoutTranslationContextTheConverterStaysBare)
{
    m_importer->SetTranslationContext(nullptr);
    ZEMBConverterHandle context;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer->CreateDefinitionContext(kDefinition, context));
    ASSERT_TRUE(context.IsValid());
    EXPECT_EQ(nullptr, context->GetAssemblyContext());
    EXPECT_TRUE(context->GetProcessedScopes().empty());
    EXPECT_TRUE(OptionsOf(context).empty());
    EXPECT_TRUE(m_exporter->calls.empty());
}

TEST_F(AssemblyImporterTest, WithoutMemoryTheContextIsEmptiedAndNothingAsked)
{
    ZEMBConverterHandle previous(new ZEMBConverter());
    // Both handles now share one converter. After the failed call only previous may hold it, so
    // its count must fall from 2 to 1.
    ZEMBConverterHandle context = previous;
    ZEMBMemoryManager::FailAllocationsAfter(0);
    // The converters above are allocated before failure is switched on, and the result is kept
    // until it is off again, so only this call meets the failure.
    ZEMBResult result = m_importer->CreateDefinitionContext(kDefinition, context);
    ZEMBMemoryManager::FailAllocationsAfter(-1);
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, result);
    EXPECT_FALSE(context.IsValid());
    EXPECT_EQ(1u, previous->GetReferenceCount()) << "the context's old converter is released";
    EXPECT_TRUE(m_exporter->calls.empty());
}

TEST_F(AssemblyImporterTest, EachCallMakesANewConverterAndReleasesTheOld)
{
    ZEMBConverterHandle context;
    ASSERT_ZEMB_OK(m_importer->CreateDefinitionContext(kDefinition, context));
    // Keeps the old converter alive through the second call. Otherwise its memory could be used
    // again for the new one, and comparing the addresses would prove nothing.
    ZEMBConverterHandle first = context;
    ASSERT_ZEMB_OK(m_importer->CreateDefinitionContext(kDefinition, context));
    EXPECT_NE(first.Get(), context.Get());
    // A count of 1 on each side means that context has let go of the old converter and that the
    // importer keeps no reference to either.
    EXPECT_EQ(1u, first->GetReferenceCount());
    EXPECT_EQ(1u, context->GetReferenceCount());
}

TEST_F(AssemblyImporterTest, DestructionLeavesTheExporterAlone)
{
    const std::uint64_t references = m_exporter->GetReferenceCount();
    // Drops the fixture's only handle to the importer, which destroys it. The unchanged count
    // shows that no reference to the exporter was released, and the GetType call then uses the
    // exporter once more.
    m_importer = ZEMBHandle<SampleAssemblyImporter>(nullptr);
    EXPECT_EQ(references, m_exporter->GetReferenceCount());
    EXPECT_STREQ("Assembly", m_exporter->GetType().GetName());
}

TEST_F(AssemblyImporterTest, TypeIsTheAssemblyConstantForTheBaseAndItsHeirs)
{
    SampleAssemblyImporter other(*m_document);
    ZEMBDefaultAssemblyPartDefinitionImporter partImporter(*m_document);
    const ZEMBAssemblyImporter* importers[] = {m_importer.Get(), &other, &partImporter};
    for (const ZEMBAssemblyImporter* importer : importers) {
        EXPECT_STREQ("Assembly", importer->GetType().GetName());
        // Compares addresses, not names: the importers must return the same object, so equal text
        // in separate constants would fail.
        EXPECT_EQ(&m_importer->GetType(), &importer->GetType()) << "one constant for every importer";
        EXPECT_FALSE(importer->IsExporter());
    }
    EXPECT_EQ(nullptr, other.Exporter()) << "no exporter from construction";
}
} // namespace
