// DoImport of the part definition importer: the not-found message, the
// calls made on the exporter, and the conversion of the found part through
// the host's converter implementation into a document with the file name,
// type and unit of the importer's own document.
#include "ZEMBAssemblyRepFactory.h"
#include "ZEMBPartImporterSamples.h"
#include "ZEMBTestSupport.h"
#include "ZEMIConverterImpl.h"
#include "ZEMIDocumentImpl.h"

#include <string>
#include <vector>

namespace
{
using Events = std::vector<std::string>;

// Changes no behaviour; it only makes the stored exporter readable, so that the tests can see what
// DoImport kept.
class TestablePartImporter : public ZEMBDefaultAssemblyPartDefinitionImporter
{
public:
    using ZEMBDefaultAssemblyPartDefinitionImporter::ZEMBDefaultAssemblyPartDefinitionImporter;
    ZEMBAssemblyExporter* Exporter() const { return m_assemblyExporter; }
};

const char* const kTargetPath = "C:\\out\\bracket.tgt";

// One translation as the framework sets it up for a part process: the
// exporter over the assembly, its converter with the document factory, and
// the importer over the target document.
//   root c1 -> d1 {c2 -> d2 "Q-other", c3 -> d3 "Q-part"}, root c4 -> d4 "Q-part"
struct ImportRig {
    // Two definitions carry "Q-part" on purpose: d3 below the first root and d4 as the second
    // root. A search that looked at the roots before their children would come to d4 first, so
    // loading d3 shows the order.
    ImportRig()
    {
        // The log is shared by all rigs, so what an earlier one recorded has to go first.
        SampleConversionLog().Clear();
        converter->SetDocumentFactory(&factory);
        target->SetFilePath(ZEMBFilePath(S(kTargetPath)));
        target->SetUnit(ZEMBUnit::Inch());
        exporter->SetTranslationContext(converter);
        exporter->AddRoot(1, 1);
        exporter->AddChild(1, 2, 2);
        exporter->SetQualifier(2, "Q-other");
        exporter->AddChild(1, 3, 3);
        exporter->SetQualifier(3, "Q-part");
        exporter->AddRoot(4, 4);
        exporter->SetQualifier(4, "Q-part");
    }
    // Not calling this leaves the option missing altogether, which is a case of its own beside an
    // empty or unreadable value.
    void SetQualificationName(const ZEMBValue& value)
    {
        converter->AddUserOption(S(ZEMBOptionName::QualificationName), value);
    }
    // A missing option, a value that cannot be read as a bool and a plain false all answer false
    // here.
    bool ConverterUsesQualificationName() const
    {
        ZEMBOption* option = converter->FindUserOption(S(ZEMBOptionName::UseQualificationName));
        bool value = false;
        return option != nullptr && option->GetValue(value) == ZEMB_S_OK && value;
    }
    // Compares the whole recorded text with its argument, so "LoadDefinitionDocument(d3)" does not
    // count a load of d4.
    bool Called(const std::string& call) const
    {
        for (const std::string& made : exporter->calls) {
            if (made == call) {
                return true;
            }
        }
        return false;
    }

    // The order of the members matters. They are built from top to bottom, and the exporter and
    // importer take the documents declared above them. They are destroyed from bottom to top, so
    // the factory outlasts the converter that was given its address.
    ZEMBSampleDocumentFactory factory;
    ZEMBConverterHandle converter{new ZEMBConverter()};
    ZEMBDocumentHandle source{new ZEMBSampleDocument(S("SampleAssembly"))};
    ZEMBHandle<ZEMBTreeExporter> exporter{new ZEMBTreeExporter(*source)};
    ZEMBHandle<ZEMBPartSampleDocument> target{new ZEMBPartSampleDocument(S("SampleTarget"))};
    ZEMBHandle<TestablePartImporter> importer{new TestablePartImporter(*target)};
};

// With an empty name the text has two spaces in a row after "QualificationName", and the cases
// without a usable name expect just that.
std::string NotFound(const std::string& name)
{
    return "Part with QualificationName " + name + " is not found in MP Process.";
}

TEST(PartDefinitionImport, FoundPartIsConvertedIntoTheTargetsFileTypeAndUnit)
{
    // Declared before the rig and therefore destroyed after it, when the rig has let go of its
    // objects.
    ZEMBLeakCheck leakCheck;
    ZEMBLogCapture capture;
    ImportRig rig;
    rig.SetQualificationName(ZEMBValue("Q-part"));

    ASSERT_ZEMB_OK(rig.importer->DoImport(rig.exporter));

    const ZEMBSampleConversionLog& log = SampleConversionLog();
    // Both documents are made before any representation is asked for: first the one the definition
    // is loaded into, then the one written to. PMI stops after its exporter was asked for, with no
    // importer made, and the import as a whole still succeeds.
    const Events expectedEvents = {"CreateDocument(SamplePart,true)",
                                   "CreateDocument(SampleTarget,false)",
                                   "CreateExporter(BRep)",
                                   "CreateImporter(BRep)",
                                   "DoImport(BRep)",
                                   "CreateExporter(PMI)"};
    EXPECT_EQ(expectedEvents, log.events);
    // Has to stop the test on failure, because the lines below index both documents.
    ASSERT_EQ(2u, log.createdDocuments.size());
    EXPECT_TRUE(log.factoryHadConverter[0]) << "the definition document is made under a converter of its own";
    EXPECT_EQ(rig.converter.Get(), log.factoryConverterParents[0]);

    // The part reached first depth first, loaded into the document the
    // factory made and given back in that same document.
    EXPECT_EQ(ZEMBIdentifier(3), rig.exporter->loadedDefinition);
    EXPECT_EQ(log.createdDocuments[0], rig.exporter->loadedDocument);
    EXPECT_EQ(rig.exporter->loadedDocument, rig.exporter->releasedDocument);
    // Only the end of the list is fixed: the type is asked for, then the definition is loaded,
    // then released, and nothing is called on the exporter after that. The calls that search the
    // tree come before and are left open.
    const std::vector<std::string> tail(rig.exporter->calls.end() - 3, rig.exporter->calls.end());
    const std::vector<std::string> expectedTail = {"GetDefinitionDocumentType(d3)", "LoadDefinitionDocument(d3)",
                                                   "ReleaseDefinitionDocument"};
    EXPECT_EQ(expectedTail, tail);

    // The conversion read the loaded part and wrote a new document that
    // took the importer's document's file name, type and unit.
    EXPECT_EQ("part d3", log.importedContent);
    EXPECT_EQ(log.createdDocuments[1], log.importTarget);
    // The importer's own document lends its path, type and unit but is not itself written to.
    EXPECT_NE(static_cast<ZEMBDocument*>(rig.target.Get()), log.importTarget);
    EXPECT_EQ(kTargetPath, log.targetFileName);
    EXPECT_EQ("SampleTarget", log.targetType);
    // The rig sets the target to inches, which are 25.4 mm.
    EXPECT_DOUBLE_EQ(25.4, log.targetUnitMillimetres);

    // The rig never sets this option itself, so finding it here shows that the import added it.
    EXPECT_TRUE(rig.ConverterUsesQualificationName()) << "marked on the exporter's own converter";
    EXPECT_TRUE(log.contextHasUseQualificationName && log.contextUseQualificationName)
        << "and carried into the part conversion";
    EXPECT_EQ(rig.exporter.Get(), rig.importer->Exporter());
    EXPECT_TRUE(capture.Entries().empty());
}

// `expectedConversion` lists what follows the two CreateDocument events, which are the same in all
// rows.
struct TypesCase {
    const char* name;
    const char* translationTypes; // null: the translation names none
    long expectedResult;
    Events expectedConversion;
};

// "Assembly" is taken out before the part is converted. If nothing is left, the part's own types
// BRep and PMI are used, as when none were named; "Assembly,BRep" leaves BRep, so PMI is not asked
// for. "Mesh" stays in the list, and the import fails once the part has no exporter for it.
const TypesCase kTypesCases[] = {
    {"no types named",
     nullptr,
     ZEMB_S_OK,
     {"CreateExporter(BRep)", "CreateImporter(BRep)", "DoImport(BRep)", "CreateExporter(PMI)"}},
    {"only Assembly: the part document's types",
     "Assembly",
     ZEMB_S_OK,
     {"CreateExporter(BRep)", "CreateImporter(BRep)", "DoImport(BRep)", "CreateExporter(PMI)"}},
    {"Assembly and BRep: BRep alone",
     "Assembly,BRep",
     ZEMB_S_OK,
     {"CreateExporter(BRep)", "CreateImporter(BRep)", "DoImport(BRep)"}},
    {"a type the part does not offer", "Mesh", ZEMB_E_FAIL, {"CreateExporter(Mesh)"}},
};

TEST(PartDefinitionImport, PartIsConvertedWithTheTranslationsTypesWithoutAssembly)
{
    for (const TypesCase& row : kTypesCases) {
        ZEMBLeakCheck leakCheck;
        ZEMBLogCapture capture;
        ImportRig rig;
        rig.SetQualificationName(ZEMBValue("Q-part"));
        // With a null entry the converter stays as it was built, without types, which the last
        // check of the loop reads back as an empty text.
        if (row.translationTypes != nullptr) {
            rig.converter->SetRepresentations(ZEMBRepTypes(S(row.translationTypes)));
        }
        EXPECT_ZEMB_RESULT(row.expectedResult, rig.importer->DoImport(rig.exporter)) << row.name;
        Events events = SampleConversionLog().events;
        // Guards the `begin() + 2` below, which would run past the end of a shorter list.
        ASSERT_GE(events.size(), 2u) << row.name;
        EXPECT_EQ(row.expectedConversion, Events(events.begin() + 2, events.end())) << row.name;
        // Holds for the failing "Mesh" row too: a definition that was loaded is released even when
        // its conversion fails.
        EXPECT_TRUE(rig.Called("ReleaseDefinitionDocument")) << row.name;
        EXPECT_TRUE(capture.Entries().empty()) << row.name << ": failures after the part was found print nothing";
        ZEMBRepTypes types;
        rig.converter->GetRepresentations(types);
        // Leaving out "Assembly" must happen on the types of the part conversion. "Assembly,BRep"
        // still has to read back in full from the converter the whole translation uses.
        EXPECT_EQ(row.translationTypes != nullptr ? row.translationTypes : "", U8(types.ToString()))
            << row.name << ": the exporter's converter keeps its types";
    }
}

// The three flags tell how far the import got. `expectLoad` means that loading was tried, so it is
// also true in the row where loading fails.
struct ImportCase {
    const char* name;
    void (*setup)(ImportRig& rig);
    long expectedResult;
    // An empty text is not the same as null: it expects the message, with nothing in the place of
    // the name.
    const char* expectedName; // null: no message
    bool expectLoad;
    bool expectRelease;
    bool expectConversion;
};

// The rows follow the import from the option to the release. A missing or empty name prints the
// error yet returns ZEMB_S_OK, while an unreadable value or an unknown name fails. The non-ASCII
// row expects one "_" per character, not per byte: its two characters take five bytes in UTF-8 and
// print as "Q-__".
const ImportCase kImportCases[] = {
    {"option missing", [](ImportRig&) {}, ZEMB_S_OK, "", false, false, false},
    {"empty name", [](ImportRig& rig) { rig.SetQualificationName(ZEMBValue("")); }, ZEMB_S_OK, "", false, false, false},
    {"value that cannot be read as text", [](ImportRig& rig) { rig.SetQualificationName(ZEMBValue()); }, ZEMB_E_FAIL,
     "", false, false, false},
    {"no part with that name", [](ImportRig& rig) { rig.SetQualificationName(ZEMBValue("Q-none")); }, ZEMB_E_FAIL,
     "Q-none", false, false, false},
    {"non-ASCII name printed with _", [](ImportRig& rig) { rig.SetQualificationName(ZEMBValue(u8"Q-\u00e4\u20ac")); },
     ZEMB_E_FAIL, "Q-__", false, false, false},
    {"format directives in the name are printed as they stand",
     [](ImportRig& rig) { rig.SetQualificationName(ZEMBValue("%s%d%n")); }, ZEMB_E_FAIL, "%s%d%n", false, false, false},
    {"found, but the qualifier answer failed",
     [](ImportRig& rig) {
         rig.SetQualificationName(ZEMBValue("Q-part"));
         // The failure code of the qualifier call comes back unchanged, together with the message.
         // The search does not go on to d4, although that has the same name.
         rig.exporter->answers["GetPartDefinitionQualifier(d3)"] = ZEMB_E_NOT_IMPLEMENTED;
     },
     ZEMB_E_NOT_IMPLEMENTED, "Q-part", false, false, false},
    {"document type of the definition unknown",
     [](ImportRig& rig) {
         rig.SetQualificationName(ZEMBValue("Q-part"));
         // Unlike the qualifier and the load, this call's own code is not passed on: ZEMB_E_FAIL
         // is expected in its place.
         rig.exporter->answers["GetDefinitionDocumentType(d3)"] = ZEMB_E_NOT_IMPLEMENTED;
     },
     ZEMB_E_FAIL, nullptr, false, false, false},
    {"document type nobody registered",
     [](ImportRig& rig) {
         rig.SetQualificationName(ZEMBValue("Q-part"));
         // The exporter does name a type here, but no document can be made for it, so the import
         // ends before anything is loaded.
         rig.exporter->documentType = "Unregistered";
     },
     ZEMB_E_FAIL, nullptr, false, false, false},
    {"loading fails: not released",
     [](ImportRig& rig) {
         rig.SetQualificationName(ZEMBValue("Q-part"));
         // Nothing was loaded, so there is nothing to release, and the code of the load is the
         // result.
         rig.exporter->answers["LoadDefinitionDocument(d3)"] = ZEMB_E_NO_DOCUMENT;
     },
     ZEMB_E_NO_DOCUMENT, nullptr, true, false, false},
    {"release fails after the conversion",
     [](ImportRig& rig) {
         rig.SetQualificationName(ZEMBValue("Q-part"));
         // The conversion is complete by then, so all three flags are true, yet the result is the
         // failure of the release.
         rig.exporter->answers["ReleaseDefinitionDocument"] = ZEMB_E_NOT_IMPLEMENTED;
     },
     ZEMB_E_NOT_IMPLEMENTED, nullptr, true, true, true},
    {"found and converted", [](ImportRig& rig) { rig.SetQualificationName(ZEMBValue("Q-part")); }, ZEMB_S_OK, nullptr,
     true, true, true},
};

// Each row gets a rig of its own, so options and prepared answers do not carry over to the next.
TEST(PartDefinitionImport, MessageResultAndCallsFollowHowFarTheImportGot)
{
    for (const ImportCase& row : kImportCases) {
        ZEMBLeakCheck leakCheck;
        ZEMBLogCapture capture;
        ImportRig rig;
        row.setup(rig);

        EXPECT_ZEMB_RESULT(row.expectedResult, rig.importer->DoImport(rig.exporter)) << row.name;
        if (row.expectedName == nullptr) {
            EXPECT_TRUE(capture.Entries().empty()) << row.name;
        } else {
            // Exactly one entry is expected, and the lines below read it by index, so a wrong
            // count ends the test here.
            ASSERT_EQ(1u, capture.Entries().size()) << row.name;
            EXPECT_EQ(ZEMBLogSink::Error, capture.Entries()[0].level) << row.name;
            EXPECT_EQ(NotFound(row.expectedName), capture.Entries()[0].message) << row.name;
        }
        EXPECT_EQ(row.expectLoad, rig.Called("LoadDefinitionDocument(d3)")) << row.name;
        EXPECT_EQ(row.expectRelease, rig.Called("ReleaseDefinitionDocument")) << row.name;
        EXPECT_EQ(row.expectConversion, SampleConversionLog().imported) << row.name;
        // The option is set on the converter in just those rows that reach the conversion; a
        // failed load leaves it unset.
        EXPECT_EQ(row.expectConversion, rig.ConverterUsesQualificationName()) << row.name;
        EXPECT_EQ(rig.exporter.Get(), rig.importer->Exporter()) << row.name << ": kept whatever the outcome";
    }
}

// Null is passed twice, before and after a real import, because the stored exporter must stay
// untouched both when it is null and when it is set.
TEST(PartDefinitionImport, NullExporterFailsSilentlyAndKeepsTheStoredExporter)
{
    ZEMBLeakCheck leakCheck;
    ImportRig rig;
    {
        ZEMBLogCapture capture;
        EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, rig.importer->DoImport(nullptr));
        EXPECT_TRUE(capture.Entries().empty());
        EXPECT_EQ(nullptr, rig.importer->Exporter());
    }
    // Takes the error of the next call, which has no name to look for, so that it does not mix
    // with the entries checked further down. The result of that call is of no interest; it is made
    // to have an exporter stored.
    ZEMBLogCapture quiet;
    rig.importer->DoImport(rig.exporter);
    ZEMBLogCapture capture;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, rig.importer->DoImport(nullptr));
    EXPECT_TRUE(capture.Entries().empty());
    EXPECT_EQ(rig.exporter.Get(), rig.importer->Exporter());
}

TEST(PartDefinitionImport, ExporterOptionsGoThroughTheRequiredOptionsHelper)
{
    ImportRig rig;
    // The prepared failure has to come back unchanged, which shows that the helper's result is
    // passed on and not replaced.
    rig.exporter->answers["InitializeOptions"] = ZEMB_E_NO_DOCUMENT;
    EXPECT_ZEMB_RESULT(ZEMB_E_NO_DOCUMENT, rig.importer->SetExporterOptions(rig.exporter));
    EXPECT_EQ(std::vector<std::string>{"InitializeOptions"}, rig.exporter->calls);
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, rig.importer->SetExporterOptions(nullptr));
    // Setting the options does not store the exporter; that is left to DoImport.
    EXPECT_EQ(nullptr, rig.importer->Exporter());
}

// Every allocation of the import made to fail in turn: no crash, nothing
// leaked, and a success only when the part really reached the importer.
TEST(PartDefinitionImport, NoMemoryAtAnyStepFailsCleanly)
{
    ZEMBLeakCheck leakCheck;
    ImportRig rig;
    rig.SetQualificationName(ZEMBValue("Q-part"));
    // Counted after the rig and the name are in place. Every round has to return to this number,
    // so a block left behind shows up in the round that left it.
    const long baseline = ZEMBMemoryManager::LiveBlocks();
    int failures = 0;
    int successes = 0;
    // Low values of n fail at the first steps and higher ones let the import get further. The
    // success demanded at the end shows that 40 rounds reach past the last allocation the import
    // cannot do without.
    for (long n = 0; n < 40; ++n) {
        // Cleared in every round, or the `imported` of an earlier success would vouch for a later
        // one.
        SampleConversionLog().Clear();
        ZEMBLogCapture capture;
        ZEMBMemoryManager::FailAllocationsAfter(n);
        ZEMBResult result = rig.importer->DoImport(rig.exporter);
        // Switched off right after the call, so that the checks and the setup of the next round
        // can allocate again.
        ZEMBMemoryManager::FailAllocationsAfter(-1);
        EXPECT_EQ(baseline, ZEMBMemoryManager::LiveBlocks()) << "allocation " << n;
        if (result.IsSuccess()) {
            ++successes;
            EXPECT_TRUE(SampleConversionLog().imported) << "allocation " << n;
        } else {
            ++failures;
        }
    }
    // Guards against a loop that proves nothing: if no allocation were really refused, all rounds
    // would succeed.
    EXPECT_GT(failures, 3);
    EXPECT_GT(successes, 0);
}

// The road of a part process as the framework drives it: the assembly
// translation pairs the source's assembly exporter with the importer the
// exported factory creates over the target document.
class SampleAssemblyDocument : public ZEMBDocument
{
public:
    SampleAssemblyDocument() : ZEMBDocument(S("SampleAssembly")) {}
    ZEMBResult CreateExporter(const ZEMBRepType& type, ZEMBConverter*, ZEMBExportRepresentation*& created) override
    {
        // Other types are turned down, so this document can take part in an assembly conversion
        // and no other.
        if (std::string(type.GetName()) != "Assembly" || exporter == nullptr) {
            return ZEMB_E_NOT_IMPLEMENTED;
        }
        created = exporter;
        // The caller receives a reference of its own, since the plain pointer kept here does not
        // hold one.
        created->RaiseReference();
        return ZEMB_S_OK;
    }
    // Not owned: the test keeps the exporter alive through its handle, and has to clear this
    // pointer before that handle goes.
    ZEMBAssemblyExporter* exporter = nullptr;
};

// Answers "Assembly" with the importer under test and leaves other types to the base class, which
// serves the part conversion.
class PartProcessTargetDocument : public ZEMBPartSampleDocument
{
public:
    PartProcessTargetDocument() : ZEMBPartSampleDocument(S("SampleTarget")) {}
    ZEMBResult CreateImporter(const ZEMBRepType& type, ZEMBConverter* converter,
                              ZEMBImportRepresentation*& importer) override
    {
        if (std::string(type.GetName()) != "Assembly") {
            return ZEMBPartSampleDocument::CreateImporter(type, converter, importer);
        }
        ZEMBAssemblyImporter* created = nullptr;
        if (ZEMBCreateDefaultAssemblyPartDefinitionImporter(this, &created) != ZEMB_S_OK) {
            return ZEMB_E_FAIL;
        }
        // Assigned only after the creation succeeded, so a failure leaves the caller's pointer
        // alone. The reference raised next is the caller's.
        importer = created;
        importer->RaiseReference();
        return ZEMB_S_OK;
    }
};

// Nothing here calls the importer directly: Convert has to obtain both sides from the documents,
// set the options and start the import by itself.
TEST(PartDefinitionImport, FrameworkConversionOfAnAssemblyYieldsThePartDocument)
{
    ZEMBLeakCheck leakCheck;
    ZEMBLogCapture capture;
    SampleConversionLog().Clear();
    ZEMBSampleDocumentFactory factory;
    ZEMBConverterHandle converter(new ZEMBConverter());
    converter->SetDocumentFactory(&factory);
    // With this as the sole type the framework pairs the assembly sides; the part conversion
    // inside leaves it out and falls back on the part's own types.
    converter->SetRepresentations(ZEMBRepTypes(S("Assembly")));
    converter->AddUserOption(S(ZEMBOptionName::QualificationName), ZEMBValue("Q-part"));

    ZEMBHandle<SampleAssemblyDocument> source(new SampleAssemblyDocument());
    ZEMBHandle<ZEMBTreeExporter> exporter(new ZEMBTreeExporter(*source));
    // The first root has another name and must be passed over, which is why "part d2" is expected
    // below.
    exporter->AddRoot(1, 1);
    exporter->SetQualifier(1, "Q-first");
    exporter->AddRoot(2, 2);
    exporter->SetQualifier(2, "Q-part");
    source->exporter = exporter;
    ZEMBHandle<PartProcessTargetDocument> target(new PartProcessTargetDocument());
    target->SetFilePath(ZEMBFilePath(S(kTargetPath)));
    target->SetUnit(ZEMBUnit::Metre());

    {
        ZEMIDocumentImpl sourceSide(ZEMBDocumentHandle(source.Get()));
        ZEMIDocumentImpl targetSide(ZEMBDocumentHandle(target.Get()));
        ZEMIConverterImpl conversion(converter);
        ASSERT_ZEMB_OK(conversion.Convert(&sourceSide, &targetSide));
        // The one pair is the assembly pair; the conversion of the part inside the import does not
        // add to this count.
        EXPECT_EQ(1, conversion.GetConvertedPairCount());
    }
    const ZEMBSampleConversionLog& log = SampleConversionLog();
    EXPECT_EQ("part d2", log.importedContent);
    EXPECT_EQ(kTargetPath, log.targetFileName);
    EXPECT_EQ("SampleTarget", log.targetType);
    // The target is in metres here, 1000 mm each, so the unit is seen to come from the document
    // and not from a default.
    EXPECT_DOUBLE_EQ(1000.0, log.targetUnitMillimetres);
    EXPECT_TRUE(log.contextUseQualificationName);
    // Looks at the first recorded call only; `begin() + 1` needs at least one to be there.
    EXPECT_EQ(std::vector<std::string>{"InitializeOptions"},
              std::vector<std::string>(exporter->calls.begin(), exporter->calls.begin() + 1))
        << "SetExporterOptions before DoImport";
    EXPECT_TRUE(capture.Entries().empty());
    // The exporter's handle is destroyed before the source's, so the plain pointer would otherwise
    // outlive what it points to.
    source->exporter = nullptr;
}
} // namespace
