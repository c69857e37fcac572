// Converters, the document factory and the converter implementation's road:
// the translation model that the exporters and importers of the library run
// in.
#include <string>
#include <vector>

#include "ZEMBConverter.h"
#include "ZEMBDocument.h"
#include "ZEMBRepresentation.h"
#include "ZEMBTestSupport.h"
#include "ZEMIConverterImpl.h"
#include "ZEMIDocumentImpl.h"

namespace
{

ZEMBConverterHandle NewConverter()
{
    return ZEMBConverterHandle(new ZEMBConverter());
}

// The chain is a, then b below it, then c below b. Taking any of the three as a's parent would
// close a ring, and since a child holds a reference to its parent, the ring would keep itself
// alive.
TEST(ZEMBConverterTest, SetAssemblyContextRefusesACycle)
{
    ZEMBLeakCheck leaks;
    ZEMBConverterHandle a = NewConverter();
    ZEMBConverterHandle b = NewConverter();
    ZEMBConverterHandle c = NewConverter();
    ASSERT_ZEMB_OK(b->SetAssemblyContext(*a));
    ASSERT_ZEMB_OK(c->SetAssemblyContext(*b));
    struct Row {
        const char* name;
        ZEMBConverter* parent;
    };
    const Row rows[] = {{"itself", a}, {"its child", b}, {"its grandchild", c}};
    for (const Row& row : rows) {
        EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, a->SetAssemblyContext(*row.parent)) << row.name;
        // A refused call must leave a as it was, without a parent.
        EXPECT_EQ(nullptr, a->GetAssemblyContext()) << row.name;
    }
    // A newcomer outside the chain may join at its lower end; depth alone is no reason to refuse.
    ZEMBConverterHandle d = NewConverter();
    EXPECT_ZEMB_OK(d->SetAssemblyContext(*c));
    EXPECT_EQ(c.Get(), d->GetAssemblyContext());
}

TEST(ZEMBConverterTest, ChildKeepsItsParentAlive)
{
    ZEMBLeakCheck leaks;
    // Declared outside the inner block, so that at the closing brace the parent's own handle goes
    // and the child's reference is what keeps the parent alive.
    ZEMBConverterHandle child = NewConverter();
    {
        ZEMBConverterHandle parent = NewConverter();
        parent->SetScaleFactor(25.4);
        ASSERT_ZEMB_OK(child->SetAssemblyContext(*parent));
    }
    ASSERT_NE(nullptr, child->GetAssemblyContext());
    double factor = 0.0;
    // The child has no factor of its own, so 25.4 has to come from the parent, which must
    // therefore still be usable.
    EXPECT_ZEMB_OK(child->GetScaleFactor(factor));
    EXPECT_EQ(25.4, factor);
}

// The parent carries the settings and the child starts with nothing but its assembly context, so
// what the child answers at first comes from the parent.
class ZEMBConverterFallbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_parent->SetRepresentations(ZEMBRepTypes(S("BRep, Mesh")));
        m_parent->SetScaleFactor(2.0);
        m_parent->SetDocumentFactory(&m_factory);
        m_parent->AddUserOption(S("A"), ZEMBValue(1));
        m_parent->AddUserOption(S("B"), ZEMBValue(2));
        ASSERT_ZEMB_OK(m_child->SetAssemblyContext(*m_parent));
    }
    ZEMBLeakCheck m_leaks;
    // Declared before the converters, so it is destroyed after them; the parent is given its
    // address in SetUp.
    ZEMBDocumentFactory m_factory;
    ZEMBConverterHandle m_parent = NewConverter();
    ZEMBConverterHandle m_child = NewConverter();
};

TEST_F(ZEMBConverterFallbackTest, ChildWithoutItsOwnUsesTheParents)
{
    ZEMBRepTypes types;
    EXPECT_ZEMB_OK(m_child->GetRepresentations(types));
    // The list was set as "BRep, Mesh" and reads back without the space.
    EXPECT_EQ("BRep,Mesh", U8(types.ToString()));
    double factor = 0.0;
    EXPECT_ZEMB_OK(m_child->GetScaleFactor(factor));
    EXPECT_EQ(2.0, factor);
    EXPECT_EQ(&m_factory, m_child->GetDocumentFactory().Get());
    EXPECT_NE(nullptr, m_child->FindUserOption(S("A")));
    // Receives the child's own list, without the parent's options, so finding "A" through the
    // child must leave it at size 0.
    ZEMBOptions* own = nullptr;
    m_child->GetUserOptions(own);
    EXPECT_EQ(0, own->Size()) << "looking up a parent's option copies nothing";
    // Compares addresses: parent and child share one linker, so links added through either end up
    // together.
    EXPECT_EQ(&m_parent->GetRepLinker(), &m_child->GetRepLinker());
}

TEST_F(ZEMBConverterFallbackTest, ChildsOwnSettingsWin)
{
    ZEMBDocumentFactory own;
    // Setting an empty list differs from setting none. It counts as the child's own answer and
    // hides the parent's "BRep, Mesh".
    m_child->SetRepresentations(ZEMBRepTypes());
    m_child->SetScaleFactor(0.5);
    m_child->SetDocumentFactory(&own);
    m_child->AddUserOption(S("A"), ZEMBValue(10));

    // Starts with one type, so a count of 0 shows that the call replaced the contents.
    ZEMBRepTypes types(S("Header"));
    m_child->GetRepresentations(types);
    EXPECT_EQ(0, types.GetRepresentationTypeCount()) << "an empty list set on the child is the child's answer";
    double factor = 0.0;
    m_child->GetScaleFactor(factor);
    EXPECT_EQ(0.5, factor);
    EXPECT_EQ(&own, m_child->GetDocumentFactory().Get());
    ZEMBValue value;
    // Both converters have an "A": 10 on the child and 1 on the parent. The child's own is found
    // first.
    m_child->FindUserOption(S("A"))->GetValue(value);
    double a = 0.0;
    value.GetDouble(a);
    EXPECT_EQ(10.0, a);

    // Clearing removes the child's factor and does not set it to some default, so the answer goes
    // from 0.5 back to the parent's 2.0.
    m_child->ClearScaleFactor();
    m_child->GetScaleFactor(factor);
    EXPECT_EQ(2.0, factor);
}

// The parent has A=1 and B=2, the child B=20 and C=30. Afterwards the child has A=1, B=20 and
// C=30: A is copied, B keeps the child's value, and the parent still has its two options.
TEST_F(ZEMBConverterFallbackTest, ProcessUserOptionsCopiesOnlyMissingParentOptions)
{
    m_child->AddUserOption(S("B"), ZEMBValue(20));
    m_child->AddUserOption(S("C"), ZEMBValue(30));
    EXPECT_ZEMB_OK(m_child->ProcessUserOptions(1));

    ZEMBOptions* own = nullptr;
    m_child->GetUserOptions(own);
    ASSERT_EQ(3, own->Size());
    struct Row {
        const char* name;
        double value;
    };
    const Row rows[] = {{"A", 1.0}, {"B", 20.0}, {"C", 30.0}};
    for (const Row& row : rows) {
        ZEMBOption* option = own->Find(S(row.name));
        ASSERT_NE(nullptr, option) << row.name;
        ZEMBValue value;
        option->GetValue(value);
        double number = 0.0;
        value.GetDouble(number);
        EXPECT_EQ(row.value, number) << row.name;
    }
    ZEMBOptions* parents = nullptr;
    m_parent->GetUserOptions(parents);
    EXPECT_EQ(2, parents->Size());
    // The scope passed to ProcessUserOptions is recorded on the converter that was asked.
    EXPECT_EQ(std::vector<int>{1}, m_child->GetProcessedScopes());
}

TEST(ZEMBConverterTest, WithoutParentOrSettings)
{
    ZEMBLeakCheck leaks;
    ZEMBConverterHandle converter = NewConverter();
    // Preset so that the failing call can be seen to leave it alone. GetRepresentations behaves
    // differently when nothing is set: it succeeds and empties its output.
    double factor = 7.0;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, converter->GetScaleFactor(factor));
    EXPECT_EQ(7.0, factor);
    // With no factory of its own and no parent, a converter falls back on the global one.
    EXPECT_EQ(&ZEMBDocumentFactory::Global(), converter->GetDocumentFactory().Get());
    ZEMBRepTypes types(S("BRep"));
    EXPECT_ZEMB_OK(converter->GetRepresentations(types));
    EXPECT_EQ(0, types.GetRepresentationTypeCount());
    EXPECT_ZEMB_OK(converter->ProcessUserOptions(-1));
    EXPECT_EQ(std::vector<int>{-1}, converter->GetProcessedScopes());

    ZEMBOptions options;
    options.AddOption(S("X"), true);
    EXPECT_ZEMB_OK(converter->SetUserOptions(&options));
    options.AddOption(S("Y"), true);
    // Points to the converter's live list and not to a snapshot, which is why the same pointer
    // shows the later SetUserOptions calls.
    ZEMBOptions* own = nullptr;
    converter->GetUserOptions(own);
    EXPECT_EQ(1, own->Size()) << "SetUserOptions keeps a copy";
    // Passes the converter its own list. Clearing the target before copying would wipe the source
    // too and leave 0 options where 1 is expected.
    EXPECT_ZEMB_OK(converter->SetUserOptions(own));
    EXPECT_EQ(1, own->Size());
    // Null is accepted and means no options.
    EXPECT_ZEMB_OK(converter->SetUserOptions(nullptr));
    EXPECT_EQ(0, own->Size());
}

// The prefix shows which creator ran, and the rest shows the type text it was given.
ZEMBDocument* CreateStep(const ZEMBString& type, ZEMBConverter*)
{
    return new ZEMBSampleDocument(S("STEP:") + type);
}
ZEMBDocument* CreateStepAgain(const ZEMBString& type, ZEMBConverter*)
{
    return new ZEMBSampleDocument(S("again:") + type);
}
// A registered creator that makes nothing. The factory has to report this as ZEMB_E_FAIL, just
// like a type that nobody registered.
ZEMBDocument* CreateNothing(const ZEMBString&, ZEMBConverter*)
{
    return nullptr;
}

TEST(ZEMBDocumentFactoryTest, CreatesByTypeTextIgnoringCase)
{
    ZEMBLeakCheck leaks;
    ZEMBDocumentFactory factory;
    factory.Register(S("STEP"), CreateStep);
    factory.Register(S("Empty"), CreateNothing);
    struct Row {
        const char* type;
        long result;
        const char* createdType;
    };
    // The lookup ignores case, but the creator receives the text as the caller wrote it: "step"
    // finds the "STEP" creator and yields "STEP:step".
    const Row rows[] = {
        {"STEP", ZEMB_S_OK, "STEP:STEP"}, {"step", ZEMB_S_OK, "STEP:step"}, {"IGES", ZEMB_E_FAIL, nullptr},
        {"", ZEMB_E_FAIL, nullptr},       {"empty", ZEMB_E_FAIL, nullptr},
    };
    for (const Row& row : rows) {
        // The output starts out pointing at this object, so a failing call that forgets to set it
        // to null is noticed.
        ZEMBSampleDocument stale(S("stale"));
        ZEMBDocument* created = &stale;
        EXPECT_ZEMB_RESULT(row.result, factory.CreateDocument(S(row.type), nullptr, created, false)) << row.type;
        // Leaves before the handle below is made: a handle would take a counted reference to an
        // object that lives on the stack.
        if (created == &stale) {
            ADD_FAILURE() << row.type << ": the output kept its old value";
            continue;
        }
        ZEMBDocumentHandle hold(created);
        if (row.createdType == nullptr) {
            EXPECT_EQ(nullptr, created) << row.type;
            continue;
        }
        ASSERT_NE(nullptr, created) << row.type;
        ZEMBString type;
        created->GetType(type);
        EXPECT_EQ(row.createdType, U8(type)) << row.type;
    }
    EXPECT_TRUE(factory.IsRegistered(S("Step")));
    EXPECT_FALSE(factory.IsRegistered(S("IGES")));

    // "Step" and "STEP" are the same key, so this replaces the first creator and adds no second
    // entry.
    factory.Register(S("Step"), CreateStepAgain);
    ZEMBDocument* created = nullptr;
    ASSERT_ZEMB_OK(factory.CreateDocument(S("STEP"), nullptr, created, true));
    ZEMBDocumentHandle hold(created);
    ZEMBString type;
    created->GetType(type);
    EXPECT_EQ("again:STEP", U8(type)) << "a later registration replaces an earlier";
}

// The converter implementation's road, seen from a sample source document
// that offers exporters and a sample target document that offers importers.
// The importer writes what it is asked into its document's call list.
using CallList = std::vector<std::string>;

class SampleExporter : public ZEMBExportRepresentation
{
public:
    SampleExporter(ZEMBDocument& document, const ZEMBRepType& type) : ZEMBExportRepresentation(document), m_type(type)
    {
    }
    const ZEMBRepType& GetType() const override { return m_type; }
    ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*&) override { return ZEMB_E_NOT_IMPLEMENTED; }

private:
    // Held by value, so the exporter does not depend on how long the caller's type object lives.
    ZEMBRepType m_type;
};

class RecordingImporter : public ZEMBImportRepresentation
{
public:
    RecordingImporter(ZEMBDocument& document, const ZEMBRepType& type, CallList& calls, long importResult)
        : ZEMBImportRepresentation(document), m_type(type), m_calls(calls), m_importResult(importResult)
    {
    }
    const ZEMBRepType& GetType() const override { return m_type; }
    // Adds one link, from 1 to 2, to whichever linker it is handed. The link count on the
    // converter then tells whether that was the converter's own.
    ZEMBResult DeclareLinks(ZEMBExportRepresentation* exporter, ZEMBRepLinker* linker) override
    {
        Record("DeclareLinks", exporter);
        ZEMBIdentifiers targets;
        targets.add(ZEMBIdentifier(2));
        return linker->AddLink(ZEMBRepLink(ZEMBIdentifier(1), targets));
    }

protected:
    ZEMBResult SetUnit(ZEMBExportRepresentation* exporter) override { return Record("SetUnit", exporter); }
    ZEMBResult SetExporterOptions(ZEMBExportRepresentation* exporter) override
    {
        return Record("SetExporterOptions", exporter);
    }
    // The one step whose result a test can choose; SetUnit and SetExporterOptions succeed, so a
    // failure in Convert can be traced to the import.
    ZEMBResult DoImport(ZEMBExportRepresentation* exporter) override
    {
        Record("DoImport", exporter);
        return m_importResult;
    }

private:
    // "<call> <type>", with a mark when the pair or its context is wrong.
    ZEMBResult Record(const char* call, ZEMBExportRepresentation* exporter)
    {
        std::string entry = std::string(call) + " " + m_type.GetName();
        // The null test has to come first, since the other conditions call the exporter. A mark
        // ends up in the entry itself, for example "DoImport X (wrong context)", so one comparison
        // of the list checks order, type and context together.
        if (exporter == nullptr || exporter->GetType() != m_type) {
            entry += " (wrong exporter)";
        } else if (GetTranslationContext() == nullptr || exporter->GetTranslationContext() != GetTranslationContext()) {
            entry += " (wrong context)";
        }
        m_calls.push_back(entry);
        return ZEMB_S_OK;
    }
    ZEMBRepType m_type;
    // Refers to the target document's list, so the record is still there for the test once the
    // importer is gone.
    CallList& m_calls;
    long m_importResult;
};

// Offers exporters of X and Z.
class SampleSourceDocument : public ZEMBDocument
{
public:
    SampleSourceDocument() : ZEMBDocument(ZEMBString("Source")) { SetUnit(ZEMBUnit::Millimetre()); }
    ZEMBResult CreateExporter(const ZEMBRepType& type, ZEMBConverter*, ZEMBExportRepresentation*& exporter) override
    {
        // Compared with freshly built objects, so this relies on equality by content and not by
        // address.
        if (type != ZEMBRepType("X") && type != ZEMBRepType("Z")) {
            return ZEMB_E_NOT_IMPLEMENTED;
        }
        exporter = new SampleExporter(*this, type);
        // This reference belongs to the caller, which has to release it when done.
        exporter->RaiseReference();
        return ZEMB_S_OK;
    }
};

// Offers importers of X and Y.
class SampleTargetDocument : public ZEMBDocument
{
public:
    explicit SampleTargetDocument(const ZEMBString& type) : ZEMBDocument(type) {}
    ZEMBResult CreateImporter(const ZEMBRepType& type, ZEMBConverter*, ZEMBImportRepresentation*& importer) override
    {
        if (type != ZEMBRepType("X") && type != ZEMBRepType("Y")) {
            return ZEMB_E_NOT_IMPLEMENTED;
        }
        importer = new RecordingImporter(*this, type, calls, importResult);
        importer->RaiseReference();
        return ZEMB_S_OK;
    }
    CallList calls;
    // Copied into the importer when it is created, so a test has to set it before calling Convert.
    long importResult = ZEMB_S_OK;
};

ZEMBDocument* CreateTarget(const ZEMBString& type, ZEMBConverter*)
{
    return new SampleTargetDocument(type);
}

class ZEMIConverterImplTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registered as "Target" but asked for as "target" in Convert, so the fixture relies on
        // the factory ignoring case.
        m_factory.Register(S("Target"), CreateTarget);
        m_converter->SetDocumentFactory(&m_factory);
    }

    // Converts the sample source into a new target document made from a
    // path, a type and a unit.
    ZEMBResult Convert(const char* types, SampleTargetDocument*& target)
    {
        // Null leaves the converter without a list of its own, which makes it turn to the source
        // document's types.
        if (types != nullptr) {
            m_converter->SetRepresentations(ZEMBRepTypes(S(types)));
        }
        ZEMIDocumentImpl source(m_source);
        m_target.SetType(S("target"));
        m_target.SetUnit(ZEMBUnit::Inch(), true);
        ZEMIConverterImpl converter(m_converter);
        ZEMBResult result = converter.Convert(&source, &m_target);
        m_pairs = converter.GetConvertedPairCount();
        // Null when no document was created, so tests assert on it before use. The pointer is
        // borrowed: m_target owns the document.
        target = dynamic_cast<SampleTargetDocument*>(m_target.GetDocument().Get());
        return result;
    }

    ZEMBLeakCheck m_leaks;
    ZEMBDocumentFactory m_factory;
    ZEMBConverterHandle m_converter = NewConverter();
    ZEMBDocumentHandle m_source = ZEMBDocumentHandle(new SampleSourceDocument());
    // A member and not a local of Convert, so the created document is still alive when the test
    // looks at it.
    ZEMIDocumentImpl m_target{ZEMBFilePath(S("C:\\out\\part.tgt"))};
    // Starts at a value that cannot be mistaken for a conversion with no pairs.
    int m_pairs = -1;
};

TEST_F(ZEMIConverterImplTest, DrivesTheImporterInOrder)
{
    SampleTargetDocument* target = nullptr;
    EXPECT_ZEMB_OK(Convert("X", target));
    EXPECT_EQ(1, m_pairs);
    ASSERT_NE(nullptr, target);
    // Links come last, after the import. The entries carry no mark, so exporter and importer also
    // agreed on type and translation context.
    EXPECT_EQ((CallList{"SetUnit X", "SetExporterOptions X", "DoImport X", "DeclareLinks X"}), target->calls);
    EXPECT_EQ(1, m_converter->GetRepLinker().GetLinkCount()) << "links go to the converter's linker";
}

TEST_F(ZEMIConverterImplTest, TargetIsCreatedWithThePathTypeAndUnitGiven)
{
    SampleTargetDocument* target = nullptr;
    ASSERT_ZEMB_OK(Convert("X", target));
    ASSERT_NE(nullptr, target);
    ZEMBFileHandle file;
    ASSERT_ZEMB_OK(target->GetFileHandle(file));
    ZEMBString name;
    file->GetFileName(name);
    EXPECT_EQ("C:\\out\\part.tgt", U8(name));
    ZEMBString type;
    target->GetType(type);
    EXPECT_EQ("target", U8(type));
    ZEMBUnit unit;
    target->GetUnit(unit);
    EXPECT_EQ(ZEMBUnit::Inch(), unit);
}

TEST_F(ZEMIConverterImplTest, TypesEitherSideDoesNotOfferAreSkipped)
{
    SampleTargetDocument* target = nullptr;
    // The source has no exporter for W or Y, and the target has no importer for Z. X alone has
    // both sides, so one pair is converted, and the types passed over do not make the conversion
    // fail.
    EXPECT_ZEMB_OK(Convert("W, Y, X, Z", target));
    EXPECT_EQ(1, m_pairs);
    ASSERT_NE(nullptr, target);
    EXPECT_EQ((CallList{"SetUnit X", "SetExporterOptions X", "DoImport X", "DeclareLinks X"}), target->calls);
}

TEST_F(ZEMIConverterImplTest, ConversionWithoutAPairFails)
{
    SampleTargetDocument* target = nullptr;
    // Y lacks an exporter, Z an importer and W both. The target document is still created, but no
    // importer is ever run on it.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, Convert("Y, Z, W", target));
    EXPECT_EQ(0, m_pairs);
    ASSERT_NE(nullptr, target);
    EXPECT_TRUE(target->calls.empty());
}

TEST_F(ZEMIConverterImplTest, ConverterWithoutTypesTakesTheSourceDocumentsTypes)
{
    // Set on the document and not on the converter. Z has an exporter but no importer, so X makes
    // the single pair.
    m_source->SetRepresentations(ZEMBRepTypes(S("Z, X")));
    SampleTargetDocument* target = nullptr;
    EXPECT_ZEMB_OK(Convert(nullptr, target));
    EXPECT_EQ(1, m_pairs);
}

TEST_F(ZEMIConverterImplTest, TargetTypeNobodyRegisteredFails)
{
    m_converter->SetRepresentations(ZEMBRepTypes(S("X")));
    ZEMIDocumentImpl source(m_source);
    ZEMIDocumentImpl target(ZEMBFilePath(S("C:\\out\\part.unknown")));
    target.SetType(S("Unknown"));
    ZEMIConverterImpl converter(m_converter);
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, converter.Convert(&source, &target));
    EXPECT_FALSE(target.GetDocument().IsValid());
    // A missing source gives the same failure as an unknown target type.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, converter.Convert(nullptr, &target));
}

TEST_F(ZEMIConverterImplTest, ImportFailureIsReportedAndLinksAreStillDeclared)
{
    m_converter->SetRepresentations(ZEMBRepTypes(S("X")));
    SampleTargetDocument* existing = new SampleTargetDocument(S("Target"));
    existing->importResult = ZEMB_E_NO_DOCUMENT;
    // Wraps a document that already exists, so no factory is needed. The handle owns it, and
    // existing stays valid while target lives.
    ZEMIDocumentImpl target{ZEMBDocumentHandle(existing)};
    ZEMIDocumentImpl source(m_source);
    ZEMIConverterImpl converter(m_converter);
    // The importer's own code comes back, not a general ZEMB_E_FAIL.
    EXPECT_ZEMB_RESULT(ZEMB_E_NO_DOCUMENT, converter.Convert(&source, &target));
    EXPECT_EQ((CallList{"SetUnit X", "SetExporterOptions X", "DoImport X", "DeclareLinks X"}), existing->calls);
}

} // namespace
