// The assembly exporter interface as a format reader sees it: what a reader
// that provides only the required questions answers to the optional ones,
// and the empty definition document the interface makes and releases.
#include <functional>
#include <string>
#include <vector>

#include "ZEMBAssemblyExporter.h"
#include "ZEMBAssemblyFeatureExporter.h"
#include "ZEMBTestSupport.h"
#include "foundation/ZEMBRepTypeConstants.h"

namespace
{

// Provides the required questions only. It records the calls it receives;
// GetDefinitionDocumentType answers what the test sets.
class MinimalExporter : public ZEMBAssemblyExporter
{
public:
    explicit MinimalExporter(ZEMBDocument& document) : ZEMBAssemblyExporter(document) {}

    ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*&) override { return Record("GetAttributeExporter"); }
    ZEMBResult GetComponentsCount(const ZEMBIdentifier&, int&) override { return Record("GetComponentsCount"); }
    ZEMBResult GetComponentsCount(int&) override { return Record("GetComponentsCount"); }
    ZEMBResult GetComponent(const ZEMBIdentifier&, int, ZEMBIdentifier&) override { return Record("GetComponent"); }
    ZEMBResult GetComponent(int, ZEMBIdentifier&) override { return Record("GetComponent"); }
    ZEMBResult GetInstanceName(const ZEMBIdentifier&, ZEMBString&) override { return Record("GetInstanceName"); }
    ZEMBResult GetInstanceId(const ZEMBIdentifier&, ZEMBString&) override { return Record("GetInstanceId"); }
    ZEMBResult GetTransform(const ZEMBIdentifier&, double* const, double&) override { return Record("GetTransform"); }
    ZEMBResult GetDefinition(const ZEMBIdentifier&, ZEMBIdentifier&) override { return Record("GetDefinition"); }
    ZEMBResult GetDefinitionName(const ZEMBIdentifier&, ZEMBString&) override { return Record("GetDefinitionName"); }
    // Logs the entity handle it was asked about, so a question about definition 42 leaves
    // "GetDefinitionDocumentType 42" in m_calls. The type text is written whatever the result is:
    // with a failing m_documentTypeResult the caller still receives "PartType" and has to go by
    // the result code.
    ZEMBResult GetDefinitionDocumentType(const ZEMBIdentifier& definition, ZEMBString& type) override
    {
        Record("GetDefinitionDocumentType " + std::to_string(definition.GetEntityHandle()));
        type = m_documentType;
        return m_documentTypeResult;
    }
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override
    {
        return Record("LoadDefinitionDocument");
    }

    // Call names in order of arrival. The overloads of GetComponentsCount share one name, as do
    // those of GetComponent, so the log does not tell them apart.
    std::vector<std::string> m_calls;
    ZEMBString m_documentType = S("PartType");
    long m_documentTypeResult = ZEMB_S_OK;

private:
    // Reports success without touching the caller's outputs, so a question answered through it
    // leaves them as they were passed in.
    ZEMBResult Record(const std::string& call)
    {
        m_calls.push_back(call);
        return ZEMB_S_OK;
    }
};

// Answers the feature count and fails the other questions. The count lives in this class and not
// in the base, which lets the copy test tell base state from derived state.
class NullFeatureExporter : public ZEMBAssemblyFeatureExporter
{
public:
    explicit NullFeatureExporter(int count = 0) : m_count(count) {}
    ZEMBResult GetFeatureCount(int& count) override
    {
        count = m_count;
        return ZEMB_S_OK;
    }
    ZEMBResult GetFeature(int, ZEMBIdentifier&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetFeatureName(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetFeatureType(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_FAIL; }
    ZEMBResult GetFeatureComponents(const ZEMBIdentifier&, ZEMBIdentifiers&) override { return ZEMB_E_FAIL; }

    int m_count;
};

// Serves by its address: Outputs starts out pointing here, and ExpectUntouched compares the
// pointer with it. Being a static object, it must not be deleted through that pointer.
NullFeatureExporter g_sentinelFeature;

// Every kind of output an optional question has, preset to values that no
// plausible default (0, false, empty, invalid, null) matches.
struct Outputs {
    // One named option makes changes in both directions visible: an added option moves the size
    // away from 1, and a cleared or replaced list loses "kept".
    Outputs() { options.AddOption(S("kept"), true); }
    int count = 7;
    int index = 3;
    bool flag = true;
    ZEMBString text = S("sentinel");
    ZEMBIdentifier identifier{42, 7};
    ZEMBOptions options;
    ZEMBAssemblyFeatureExporter* feature = &g_sentinelFeature;
};

// The expected values repeat the presets of Outputs, so the two have to change together. The call
// name goes into each message because the checks run in a loop over many questions.
void ExpectUntouched(const Outputs& outputs, const char* call)
{
    EXPECT_EQ(7, outputs.count) << call;
    EXPECT_EQ(3, outputs.index) << call;
    EXPECT_TRUE(outputs.flag) << call;
    EXPECT_EQ("sentinel", U8(outputs.text)) << call;
    EXPECT_EQ(ZEMBIdentifier(42, 7), outputs.identifier) << call;
    EXPECT_EQ(1, outputs.options.Size()) << call;
    EXPECT_NE(nullptr, outputs.options.Find(S("kept"))) << call;
    EXPECT_EQ(&g_sentinelFeature, outputs.feature) << call;
}

class ZEMBAssemblyExporterTest : public ::testing::Test
{
protected:
    // Ends the allocation failure that a test may have switched on. The memory test finishes with
    // it still active, and the setting belongs to the memory manager, not to this fixture, so it
    // would carry over.
    void TearDown() override { ZEMBMemoryManager::FailAllocationsAfter(-1); }

    // Declared first, so it is destroyed last, after the handles below have dropped their objects.
    // Members of a derived fixture go earlier still. Moving it down would have it end while those
    // objects are alive.
    ZEMBLeakCheck m_leaks;
    ZEMBDocumentHandle m_source = ZEMBDocumentHandle(new ZEMBSampleDocument(S("Source")));
    // The initializer dereferences m_source, so this member has to stay declared after it.
    ZEMBHandle<MinimalExporter> m_exporter = ZEMBHandle<MinimalExporter>(new MinimalExporter(*m_source));
};

// Each row pairs one optional question with the output it would fill and calls it through the base
// class. MinimalExporter overrides none of them, so the interface's own answer is what gets
// tested.
TEST_F(ZEMBAssemblyExporterTest, OptionalQuestionsAnswerNotImplementedAndLeaveOutputs)
{
    using Call = std::function<ZEMBResult(ZEMBAssemblyExporter&, Outputs&)>;
    // The lambdas that take it capture it by reference, so it has to outlive the loop over the
    // rows.
    const ZEMBIdentifier input(5);
    struct Row {
        const char* name;
        Call call;
    };
    // Overloads get a row apiece. For GetComponentDefinitionPath the argument makes the choice: a
    // literal 0 selects the one by index, and input selects the one by part entity.
    const Row rows[] = {
        {"GetAssemblyFeatureExporter",
         [](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetAssemblyFeatureExporter(o.feature); }},
        {"GetConfigName", [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetConfigName(input, o.text); }},
        {"GetOwnerComponentDefinition",
         [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetOwnerComponentDefinition(input, o.identifier); }},
        {"GetDefinitionStorageName",
         [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetDefinitionStorageName(input, o.text); }},
        {"GetPartDefinitionQualifier",
         [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetPartDefinitionQualifier(input, o.text); }},
        {"GetDefinitionOptions",
         [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetDefinitionOptions(input, o.options); }},
        {"IsSubAssembly", [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.IsSubAssembly(input, o.flag); }},
        {"GetUniquePartsCount(definition)",
         [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetUniquePartsCount(input, o.count); }},
        {"GetUniquePartsCount()", [](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetUniquePartsCount(o.count); }},
        {"GetPartEntityWithComponentDefinitionPathCount",
         [](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetPartEntityWithComponentDefinitionPathCount(o.count); }},
        {"GetPartEntityWithComponentDefinitionPath",
         [](ZEMBAssemblyExporter& e, Outputs& o) {
             return e.GetPartEntityWithComponentDefinitionPath(0, o.identifier);
         }},
        {"GetComponentDefinitionPath(index)",
         [](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetComponentDefinitionPath(0, o.identifier); }},
        {"GetComponentDefinitionPath(part entity)",
         [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetComponentDefinitionPath(input, o.identifier); }},
        {"GetRootConfigName",
         [](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetRootConfigName(S("Default"), o.text); }},
        {"GetComponentDefinitionPathCount",
         [](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetComponentDefinitionPathCount(o.count); }},
        {"GetPartEntity", [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetPartEntity(input, o.identifier); }},
        {"GetLength", [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetLength(input, o.count); }},
        {"GetComponentInstance",
         [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.GetComponentInstance(input, o.index, o.identifier); }},
        {"IsGeneratedComponent",
         [&](ZEMBAssemblyExporter& e, Outputs& o) { return e.IsGeneratedComponent(input, o.flag); }},
    };
    for (const Row& row : rows) {
        // Fresh for each row, so an output changed by one question is not reported against the
        // next.
        Outputs outputs;
        EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, row.call(*m_exporter, outputs)) << row.name;
        ExpectUntouched(outputs, row.name);
    }
    // MinimalExporter logs its required questions, and the log is not cleared between rows, so an
    // empty list covers the whole table.
    EXPECT_TRUE(m_exporter->m_calls.empty()) << "an optional question asked a required one";
}

TEST_F(ZEMBAssemblyExporterTest, TypeIsAssemblyAndTheSameObjectEveryTime)
{
    // A second exporter on the same document. Getting the same address from both shows that the
    // type object is shared and not a member of each exporter.
    MinimalExporter* other = new MinimalExporter(*m_source);
    // Takes over the object; the raw pointer stays usable for as long as this handle lives.
    ZEMBHandle<MinimalExporter> hold(other);
    const ZEMBRepType& type = m_exporter->GetType();
    EXPECT_STREQ("Assembly", type.GetName());
    EXPECT_EQ(&type, &m_exporter->GetType());
    EXPECT_EQ(&type, &other->GetType());
    EXPECT_EQ(ZEMBRepTypeAssembly, type);
    EXPECT_TRUE(m_exporter->IsExporter());
}

TEST_F(ZEMBAssemblyExporterTest, ExporterMemoryGoesThroughTheMemoryManager)
{
    // Taken as a baseline because the fixture already holds a document and an exporter of its own.
    long before = ZEMBMemoryManager::LiveBlocks();
    {
        ZEMBHandle<MinimalExporter> exporter(new MinimalExporter(*m_source));
        ASSERT_TRUE(exporter.IsValid());
        // Exactly one more block: neither the exporter's constructor nor the handle may take
        // further memory from the manager.
        EXPECT_EQ(before + 1, ZEMBMemoryManager::LiveBlocks());
    }
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());

    // With 0 the very next allocation fails. The new expression then has to give null, neither
    // throwing nor running the constructor, and must leave the block count where it was.
    ZEMBMemoryManager::FailAllocationsAfter(0);
    MinimalExporter* failed = new MinimalExporter(*m_source);
    EXPECT_EQ(nullptr, failed);
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());
}

// A document that reports its own destruction.
class WatchedDocument : public ZEMBDocument
{
public:
    explicit WatchedDocument(bool* destroyed) : ZEMBDocument(ZEMBString("Watched")), m_destroyed(destroyed) {}
    ~WatchedDocument() override { *m_destroyed = true; }

private:
    // Written from the destructor, so the flag must outlive the document. In the fixture below it
    // is declared before m_document for that reason.
    bool* m_destroyed;
};

// Adds a translation context with a counting factory, and a handle that already holds a document,
// so a test can see whether that document was kept or replaced.
class ZEMBDefinitionDocumentTest : public ZEMBAssemblyExporterTest
{
protected:
    void SetUp() override
    {
        // The factory is set on the translation context and not on m_caller. A counted factory
        // call therefore shows that the exporter found the factory through its context.
        m_context->SetDocumentFactory(&m_factory);
        m_exporter->SetTranslationContext(m_context);
        m_document = ZEMBDocumentHandle(new WatchedDocument(&m_previousDestroyed));
    }
    ZEMBResult Create(ZEMBConverter* converter)
    {
        return m_exporter->CreateDefinitionEmptyDocument(m_definition, converter, m_document);
    }

    ZEMBSampleFactory m_factory;
    ZEMBConverterHandle m_context = ZEMBConverterHandle(new ZEMBConverter());
    ZEMBConverterHandle m_caller = ZEMBConverterHandle(new ZEMBConverter());
    const ZEMBIdentifier m_definition{42};
    bool m_previousDestroyed = false;
    ZEMBDocumentHandle m_document;
};

// Without a document type nothing is created: whichever failure the type question gives, the
// caller gets ZEMB_E_FAIL. ZEMB_E_NO_DOCUMENT, for example, does not come through as itself.
TEST_F(ZEMBDefinitionDocumentTest, MissingDocumentTypeFailsAndKeepsTheHandle)
{
    const long answers[] = {ZEMB_E_NOT_IMPLEMENTED, ZEMB_E_NO_DOCUMENT, ZEMB_E_FAIL};
    for (long answer : answers) {
        ZEMBDocument* held = m_document.Get();
        m_exporter->m_documentTypeResult = answer;
        EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, Create(m_caller)) << ZEMBDescribeResult(answer);
        EXPECT_EQ(held, m_document.Get()) << ZEMBDescribeResult(answer);
        // The counter is not reset between passes, so 0 after the third answer means that none of
        // them reached the factory.
        EXPECT_EQ(0, m_factory.calls) << ZEMBDescribeResult(answer);
    }
    EXPECT_FALSE(m_previousDestroyed);
}

TEST_F(ZEMBDefinitionDocumentTest, NoTranslationContextFailsWithoutCallingTheFactory)
{
    m_exporter->SetTranslationContext(nullptr);
    ZEMBDocument* held = m_document.Get();
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, Create(m_caller));
    EXPECT_EQ(0, m_factory.calls);
    EXPECT_EQ(held, m_document.Get());
    // The type is asked for even though there is no context; 42 is the handle of m_definition.
    EXPECT_EQ((std::vector<std::string>{"GetDefinitionDocumentType 42"}), m_exporter->m_calls);
}

// Once the factory has been called, its result code and its document are passed on separately. In
// the second row the caller gets ZEMB_E_NO_DOCUMENT and yet finds the new document in the handle.
TEST_F(ZEMBDefinitionDocumentTest, HandleReceivesWhateverTheFactoryMade)
{
    struct Row {
        const char* name;
        long answer;
        bool produce;
    };
    const Row rows[] = {
        {"success", ZEMB_S_OK, true},
        {"failure with a document", ZEMB_E_NO_DOCUMENT, true},
        {"failure without a document", ZEMB_E_FAIL, false},
        {"success without a document", ZEMB_S_OK, false},
    };
    for (const Row& row : rows) {
        m_previousDestroyed = false;
        m_document = ZEMBDocumentHandle(new WatchedDocument(&m_previousDestroyed));
        m_factory.answer = row.answer;
        m_factory.produce = row.produce;
        EXPECT_ZEMB_RESULT(row.answer, Create(m_caller)) << row.name;
        EXPECT_TRUE(m_previousDestroyed) << row.name << ": the handle kept its old document";
        ASSERT_EQ(row.produce, m_document.IsValid()) << row.name;
        if (row.produce) {
            ZEMBString type;
            m_document->GetType(type);
            EXPECT_EQ("PartType", U8(type)) << row.name;
            // The handle is the sole owner. A count of 2 would mean that a reference taken on the
            // way was not given back, and the document would outlive its release.
            EXPECT_EQ(1u, m_document->GetReferenceCount()) << row.name;
        }
    }
}

TEST_F(ZEMBDefinitionDocumentTest, FactoryGetsTheCallersConverterTheTypeAndTrue)
{
    struct Row {
        const char* name;
        ZEMBConverter* converter;
    };
    const Row rows[] = {{"caller's converter", m_caller}, {"no converter", nullptr}};
    for (const Row& row : rows) {
        // Both fields are preset to the wrong answer, so the checks below cannot pass on
        // leftovers. In the second row null has to arrive as null and not be replaced by the
        // translation context.
        m_factory.lastConverter = m_context;
        m_factory.lastFlag = false;
        EXPECT_ZEMB_OK(Create(row.converter)) << row.name;
        EXPECT_EQ(row.converter, m_factory.lastConverter) << row.name << ": not the translation context";
        EXPECT_TRUE(m_factory.lastFlag) << row.name;
        EXPECT_EQ("PartType", U8(m_factory.lastType)) << row.name;
    }
    EXPECT_EQ(2, m_factory.calls);
}

TEST_F(ZEMBDefinitionDocumentTest, ReleaseEmptiesTheHandle)
{
    // Releasing an empty handle is allowed and counts as success.
    ZEMBDocumentHandle empty;
    EXPECT_ZEMB_OK(m_exporter->ReleaseDefinitionDocument(empty));
    EXPECT_FALSE(empty.IsValid());

    // Another holder keeps the document alive.
    ZEMBDocumentHandle other = m_document;
    EXPECT_ZEMB_OK(m_exporter->ReleaseDefinitionDocument(m_document));
    EXPECT_FALSE(m_document.IsValid());
    EXPECT_FALSE(m_previousDestroyed);
    EXPECT_TRUE(other.IsValid());

    // The last reference goes with the release.
    EXPECT_ZEMB_OK(m_exporter->ReleaseDefinitionDocument(other));
    EXPECT_FALSE(other.IsValid());
    EXPECT_TRUE(m_previousDestroyed);
}

TEST_F(ZEMBDefinitionDocumentTest, CreateThenReleaseLeavesNothingBehind)
{
    // Counted after SetUp, so the fixture's own blocks are included and the new document accounts
    // for the difference.
    long before = ZEMBMemoryManager::LiveBlocks();
    ZEMBDocumentHandle document;
    ASSERT_ZEMB_OK(m_exporter->CreateDefinitionEmptyDocument(m_definition, m_caller, document));
    // Shows that creation really took memory from the manager; otherwise the equality at the end
    // would prove nothing.
    EXPECT_GT(ZEMBMemoryManager::LiveBlocks(), before);
    EXPECT_ZEMB_OK(m_exporter->ReleaseDefinitionDocument(document));
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());
}

TEST(ZEMBAssemblyFeatureExporterTest, CopyAndAssignmentCopyNothing)
{
    NullFeatureExporter a(1);
    NullFeatureExporter b(2);
    ZEMBAssemblyFeatureExporter& base = a;
    // Assigning through the base must give back the same object and leave the derived part alone:
    // a keeps its count of 1 although b has 2.
    ZEMBAssemblyFeatureExporter& result = (base = b);
    EXPECT_EQ(&base, &result);
    int count = 0;
    a.GetFeatureCount(count);
    EXPECT_EQ(1, count) << "the base assignment reached the derived object";

    // Here the derived copy constructor runs and copies m_count itself, so the copy answers 2. The
    // base only has to permit being copied.
    NullFeatureExporter copy(b);
    copy.GetFeatureCount(count);
    EXPECT_EQ(2, count);

    ZEMBLeakCheck leaks;
    ZEMBAssemblyFeatureExporter* owned = new NullFeatureExporter(3);
    ASSERT_NE(nullptr, owned);
    // Deleting through the base pointer relies on a virtual destructor in
    // ZEMBAssemblyFeatureExporter.
    delete owned;
}

} // namespace
