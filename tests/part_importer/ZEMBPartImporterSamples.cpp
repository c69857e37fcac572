/*
 * Provides assemblies described by plain numbers, and part documents that can go through a
 * conversion and leave a trace of it. AddRoot and AddChild fill the maps of the tree exporter; its
 * question methods look there, set their output and finish in Answer, which records the call and
 * can swap the result. The document factory, the part documents and their BRep exporter and
 * importer write to one shared log, so a conversion can be followed from CreateDocument to
 * DoImport. The endless chain stores no tree and computes each component and definition from the
 * number before it.
 */
#include "ZEMBPartImporterSamples.h"

#include "ZEMBTestSupport.h"

namespace
{
const ZEMBRepType kBRep("BRep");

// Gives the component part of a recorded call: 3 becomes "c3", as in "GetDefinition(c3)". The keys
// of answers have to use the same spelling.
std::string C(std::uint64_t handle)
{
    return "c" + std::to_string(handle);
}
std::string D(std::uint64_t handle)
{
    return "d" + std::to_string(handle);
}

// Reads the content of the part document it is made over.
class SampleBRepExporter : public ZEMBExportRepresentation
{
public:
    explicit SampleBRepExporter(ZEMBDocument& document) : ZEMBExportRepresentation(document) {}
    const ZEMBRepType& GetType() const override { return kBRep; }
    ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*&) override { return ZEMB_E_NOT_IMPLEMENTED; }
};

// Records what a conversion hands it.
class SampleBRepImporter : public ZEMBImportRepresentation
{
public:
    explicit SampleBRepImporter(ZEMBDocument& document) : ZEMBImportRepresentation(document) {}
    const ZEMBRepType& GetType() const override { return kBRep; }

protected:
    // Copies what it is handed into the shared log as plain values, apart from the target
    // document, which is kept as a bare pointer for comparison. It reports success whatever it
    // found, so the log has to be checked to see what arrived.
    ZEMBResult DoImport(ZEMBExportRepresentation* exporter) override
    {
        ZEMBSampleConversionLog& log = SampleConversionLog();
        log.events.push_back("DoImport(BRep)");
        log.imported = true;
        log.importTarget = GetDocument();
        // An exporter over another kind of document gives null here, and importedContent keeps its
        // earlier value.
        if (auto* source = dynamic_cast<ZEMBPartSampleDocument*>(exporter->GetDocument())) {
            log.importedContent = source->content;
        }
        ZEMBFileHandle file;
        // A target without a file handle leaves targetFileName as it was, which is empty after
        // Clear.
        if (GetDocument()->GetFileHandle(file) == ZEMB_S_OK) {
            ZEMBString name;
            file->GetFileName(name);
            log.targetFileName = U8(name);
        }
        ZEMBString type;
        GetDocument()->GetType(type);
        log.targetType = U8(type);
        ZEMBUnit unit;
        GetDocument()->GetUnit(unit);
        log.targetUnitMillimetres = unit.GetMillimetres();
        if (GetTranslationContext() != nullptr) {
            ZEMBOption* option = GetTranslationContext()->FindUserOption(S(ZEMBOptionName::UseQualificationName));
            // Presence and value are logged apart, so that a missing option can be told from one
            // set to false.
            log.contextHasUseQualificationName = option != nullptr;
            if (option != nullptr) {
                option->GetValue(log.contextUseQualificationName);
            }
        }
        return ZEMB_S_OK;
    }
};

ZEMBDocument* CreatePartSampleDocument(const ZEMBString& type, ZEMBConverter*)
{
    return new ZEMBPartSampleDocument(type);
}
} // namespace

ZEMBSampleConversionLog& SampleConversionLog()
{
    // Built at the first call and shared by the whole test program, so entries of one test stay
    // until Clear is called.
    static ZEMBSampleConversionLog log;
    return log;
}

ZEMBResult ZEMBPartSampleDocument::CreateExporter(const ZEMBRepType& type, ZEMBConverter*,
                                                  ZEMBExportRepresentation*& exporter)
{
    // Logged before the type is checked, so a refused request shows up among the events too.
    SampleConversionLog().events.push_back(std::string("CreateExporter(") + type.GetName() + ")");
    if (type != kBRep) {
        return ZEMB_E_NOT_IMPLEMENTED;
    }
    exporter = new SampleBRepExporter(*this);
    if (exporter == nullptr) {
        return ZEMB_E_FAIL;
    }
    // The exporter is handed out with a reference already raised on behalf of the caller, who has
    // to release it.
    exporter->RaiseReference();
    return ZEMB_S_OK;
}

ZEMBResult ZEMBPartSampleDocument::CreateImporter(const ZEMBRepType& type, ZEMBConverter*,
                                                  ZEMBImportRepresentation*& importer)
{
    SampleConversionLog().events.push_back(std::string("CreateImporter(") + type.GetName() + ")");
    if (type != kBRep) {
        return ZEMB_E_NOT_IMPLEMENTED;
    }
    importer = new SampleBRepImporter(*this);
    if (importer == nullptr) {
        return ZEMB_E_FAIL;
    }
    importer->RaiseReference();
    return ZEMB_S_OK;
}

ZEMBSampleDocumentFactory::ZEMBSampleDocumentFactory()
{
    // Both names lead to the same creation function, so the documents differ in their type text
    // and not in their behaviour.
    Register(S("SamplePart"), CreatePartSampleDocument);
    Register(S("SampleTarget"), CreatePartSampleDocument);
}

ZEMBResult ZEMBSampleDocumentFactory::CreateDocument(const ZEMBString& type, ZEMBConverter* converter,
                                                     ZEMBDocument*& document, bool flag)
{
    ZEMBSampleConversionLog& log = SampleConversionLog();
    log.events.push_back("CreateDocument(" + U8(type) + (flag ? ",true)" : ",false)"));
    ZEMBResult result = ZEMBDocumentFactory::CreateDocument(type, converter, document, flag);
    // The three lists get one entry per call, even when the creation failed, so the same index in
    // each describes the same request.
    log.createdDocuments.push_back(document);
    log.factoryHadConverter.push_back(converter != nullptr);
    log.factoryConverterParents.push_back(converter != nullptr ? converter->GetAssemblyContext() : nullptr);
    return result;
}

void ZEMBPlainTreeExporter::AddRoot(std::uint64_t component, std::uint64_t definition)
{
    // The position in roots is the index that GetComponent(index) answers to, so the order of the
    // AddRoot calls is the order of the walk.
    roots.push_back(component);
    definitionOf[component] = definition;
}

void ZEMBPlainTreeExporter::AddChild(std::uint64_t parentDefinition, std::uint64_t component, std::uint64_t definition)
{
    components[parentDefinition].push_back(component);
    // Root and child components share this map, so a component number must be unique in the whole
    // tree; reusing one would redirect the earlier component.
    definitionOf[component] = definition;
}

ZEMBResult ZEMBPlainTreeExporter::Answer(const std::string& call, long otherwise)
{
    // Callers set their output before they come here, so a result replaced through answers still
    // arrives together with the real data. With answers["GetComponent(0)"] set to a failure, the
    // caller gets that failure and also the component.
    calls.push_back(call);
    auto found = answers.find(call);
    return found != answers.end() ? found->second : otherwise;
}

ZEMBResult ZEMBPlainTreeExporter::GetComponentsCount(const ZEMBIdentifier& definition, int& count)
{
    auto found = components.find(definition.GetEntityHandle());
    // A definition without components counts 0 and still succeeds.
    count = found != components.end() ? static_cast<int>(found->second.size()) : 0;
    return Answer("GetComponentsCount(" + D(definition.GetEntityHandle()) + ")");
}

ZEMBResult ZEMBPlainTreeExporter::GetComponentsCount(int& count)
{
    count = static_cast<int>(roots.size());
    return Answer("GetComponentsCount()");
}

ZEMBResult ZEMBPlainTreeExporter::GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component)
{
    auto found = components.find(definition.GetEntityHandle());
    // An index out of range leaves the caller's component untouched, but the call is recorded and
    // succeeds unless answers says otherwise.
    if (found != components.end() && index >= 0 && index < static_cast<int>(found->second.size())) {
        component = ZEMBIdentifier(found->second[static_cast<std::size_t>(index)]);
    }
    return Answer("GetComponent(" + D(definition.GetEntityHandle()) + "," + std::to_string(index) + ")");
}

ZEMBResult ZEMBPlainTreeExporter::GetComponent(int index, ZEMBIdentifier& component)
{
    if (index >= 0 && index < static_cast<int>(roots.size())) {
        component = ZEMBIdentifier(roots[static_cast<std::size_t>(index)]);
    }
    return Answer("GetComponent(" + std::to_string(index) + ")");
}

ZEMBResult ZEMBPlainTreeExporter::GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition)
{
    auto found = definitionOf.find(component.GetEntityHandle());
    // For a component added by AddRootWithoutDefinition the output stays as the caller passed it,
    // while the result is still success. The caller has to look at the identifier, not at the
    // result.
    if (found != definitionOf.end()) {
        definition = ZEMBIdentifier(found->second);
    }
    return Answer("GetDefinition(" + C(component.GetEntityHandle()) + ")");
}

ZEMBResult ZEMBPlainTreeExporter::GetDefinitionDocumentType(const ZEMBIdentifier& definition, ZEMBString& type)
{
    type = S(documentType.c_str());
    return Answer("GetDefinitionDocumentType(" + D(definition.GetEntityHandle()) + ")");
}

ZEMBResult ZEMBPlainTreeExporter::LoadDefinitionDocument(const ZEMBIdentifier& definition, ZEMBDocumentHandle& document)
{
    loadedDefinition = definition;
    loadedDocument = document.Get();
    // Another kind of document is noted in loadedDocument but gets neither content nor
    // representations.
    if (auto* part = dynamic_cast<ZEMBPartSampleDocument*>(document.Get())) {
        part->content = "part " + D(definition.GetEntityHandle());
        part->SetRepresentations(ZEMBRepTypes(S(loadedTypes.c_str())));
    }
    return Answer("LoadDefinitionDocument(" + D(definition.GetEntityHandle()) + ")");
}

ZEMBResult ZEMBPlainTreeExporter::ReleaseDefinitionDocument(ZEMBDocumentHandle& document)
{
    // Noted before the base class receives the handle, which it takes by reference and may change.
    releasedDocument = document.Get();
    ZEMBResult released = ZEMBAssemblyExporter::ReleaseDefinitionDocument(document);
    // The base class result is the default answer. An entry in answers changes what the caller
    // sees, not the release that has already been made.
    return Answer("ReleaseDefinitionDocument", released);
}

ZEMBResult ZEMBTreeExporter::IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly)
{
    // A single AddChild below a definition is enough to make it a sub-assembly, because that
    // creates its entry in components.
    isSubAssembly = components.count(definition.GetEntityHandle()) != 0;
    return Answer("IsSubAssembly(" + D(definition.GetEntityHandle()) + ")");
}

ZEMBResult ZEMBTreeExporter::GetPartDefinitionQualifier(const ZEMBIdentifier& definition, ZEMBString& qualifier)
{
    auto found = qualifiers.find(definition.GetEntityHandle());
    // Without an entry the caller's string is left alone, so a string that came in empty reads as
    // a part without qualifier.
    if (found != qualifiers.end()) {
        qualifier = S(found->second.c_str());
    }
    return Answer("GetPartDefinitionQualifier(" + D(definition.GetEntityHandle()) + ")");
}

namespace
{
// Components of the endless chain are numbered apart from its definitions.
const std::uint64_t kChainComponentBase = 1u << 30;
} // namespace

ZEMBResult ZEMBEndlessChainExporter::GetComponentsCount(const ZEMBIdentifier&, int& count)
{
    // The chain answers directly instead of through Answer: calls stays empty, answers has no
    // effect, and this counter is the record of how many sub-assemblies were entered.
    ++subAssemblyCountCalls;
    count = 1;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBEndlessChainExporter::GetComponentsCount(int& count)
{
    count = 1;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBEndlessChainExporter::GetComponent(const ZEMBIdentifier& definition, int, ZEMBIdentifier& component)
{
    component = ZEMBIdentifier(kChainComponentBase + definition.GetEntityHandle());
    return ZEMB_S_OK;
}

ZEMBResult ZEMBEndlessChainExporter::GetComponent(int, ZEMBIdentifier& component)
{
    component = ZEMBIdentifier(kChainComponentBase);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBEndlessChainExporter::GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition)
{
    // The root component is the base plus 0 and gives definition 1; the component of definition 1
    // is the base plus 1 and gives definition 2, and so on down.
    definition = ZEMBIdentifier(component.GetEntityHandle() - kChainComponentBase + 1);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBEndlessChainExporter::IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly)
{
    // With partDepth 3, definitions 1 and 2 are sub-assemblies and 3 is a part; with 0 the chain
    // has no part at all.
    isSubAssembly = partDepth == 0 || definition.GetEntityHandle() < partDepth;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBEndlessChainExporter::GetPartDefinitionQualifier(const ZEMBIdentifier&, ZEMBString& qualifier)
{
    qualifier = S("deep");
    return ZEMB_S_OK;
}
