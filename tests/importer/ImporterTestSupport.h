// Sample collaborators for the default importer's tests: an assembly
// exporter that answers from a small model and records every question it is
// asked, a rep linker that records the links handed to it, documents whose
// answers a test chooses, and an importer that opens the protected
// operations and can lose its document.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZEMBAssemblyExporter.h"
#include "ZEMBDefaultAssemblyImporter.h"
#include "ZEMBTestSupport.h"

// One component definition path of the sample assembly.
struct SamplePath {
    // Key that Find compares with an identifier's entity handle. If two entries share a handle,
    // the earlier one answers for both.
    std::uint64_t handle;
    // 0: GetPartEntity fails for this path.
    std::uint64_t partEntity;
    // Handles in walk order: the position is the index GetComponentInstance takes, and the size is
    // what GetLength answers. An empty list makes GetLength answer 0 with success, which differs
    // from a failure.
    std::vector<std::uint64_t> instances;
};

// Each override logs its question before it looks at its answer, so refused and failed questions
// appear in calls too. A new exporter answers ZEMB_E_NOT_IMPLEMENTED to both counts, to the three
// queries guarded by flags and to both name queries; a test switches on just the answers it needs.
class SampleAssemblyExporter : public ZEMBAssemblyExporter
{
public:
    explicit SampleAssemblyExporter(ZEMBDocument& document) : ZEMBAssemblyExporter(document) {}

    // Entries stand in call order and carry the operation name, mostly with its arguments, so a
    // test can compare the whole sequence. The two GetComponentDefinitionPath overloads are told
    // apart by the word entity: "(entity 7)" is a part entity, "(7)" an index.
    std::vector<std::string> calls;

    // First pass: part entities that carry a path, and the path of each.
    long partEntityCountAnswer = ZEMB_E_NOT_IMPLEMENTED;
    // A 0 in this list is still counted, but asking for its index fails.
    std::vector<std::uint64_t> partEntities;
    // A part entity without an entry here makes its path query fail.
    std::map<std::uint64_t, std::uint64_t> pathOfPartEntity;
    // Second pass.
    long pathCountAnswer = ZEMB_E_NOT_IMPLEMENTED;
    // Also the list Find searches, so GetPartEntity, GetLength and GetComponentInstance know a
    // path through this list, even when pathCountAnswer is a failure.
    std::vector<SamplePath> paths;
    // These indices are still included in the count; just the query for the path itself fails.
    std::set<int> failingPathIndices;
    // While a flag is false its query answers ZEMB_E_NOT_IMPLEMENTED, even for an unknown path.
    // Once it is true, an unknown path gives ZEMB_E_FAIL, so a test can tell a missing feature
    // from a failed question.
    bool answersPartEntity = false;
    bool answersLength = false;
    bool answersInstances = false;
    // Extra positions GetComponentInstance moves the index on by.
    int instanceIndexAdvance = 0;
    // Compared with the successful instance calls of this exporter's whole life, over all paths
    // together. Calls 1 to 10000 are unaffected; call 10001 is the first to be cut.
    static constexpr int kInstanceCallLimit = 10000;
    int instanceCalls = 0;
    // Pairs of path handle and index, the index being the one passed in, before any advance.
    std::set<std::pair<std::uint64_t, int>> failingInstances;

    // Names of the one definition a save path is asked for; unset answers
    // ZEMB_E_NOT_IMPLEMENTED.
    std::optional<ZEMBString> storageName;
    // Set but empty is not the same as unset: an empty name is answered with ZEMB_S_OK.
    std::optional<ZEMBString> definitionName;
    // Read just while definitionName is unset. It lets a test choose between a query that is not
    // offered and one that fails.
    long definitionNameFailure = ZEMB_E_NOT_IMPLEMENTED;

    ZEMBResult GetPartEntityWithComponentDefinitionPathCount(int& count) override
    {
        calls.push_back("GetPartEntityWithComponentDefinitionPathCount");
        // On any other answer count keeps the value the caller passed in.
        if (partEntityCountAnswer == ZEMB_S_OK) {
            count = static_cast<int>(partEntities.size());
        }
        return partEntityCountAnswer;
    }
    ZEMBResult GetPartEntityWithComponentDefinitionPath(int index, ZEMBIdentifier& partEntity) override
    {
        calls.push_back("GetPartEntityWithComponentDefinitionPath(" + std::to_string(index) + ")");
        // The range tests come first, so the list is not read with an index outside it.
        if (index < 0 || index >= static_cast<int>(partEntities.size()) || partEntities[index] == 0) {
            return ZEMB_E_FAIL;
        }
        partEntity = ZEMBIdentifier(partEntities[static_cast<std::size_t>(index)]);
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponentDefinitionPath(const ZEMBIdentifier& partEntity, ZEMBIdentifier& path) override
    {
        calls.push_back("GetComponentDefinitionPath(entity " + std::to_string(partEntity.GetEntityHandle()) + ")");
        auto found = pathOfPartEntity.find(partEntity.GetEntityHandle());
        if (found == pathOfPartEntity.end()) {
            return ZEMB_E_FAIL;
        }
        path = ZEMBIdentifier(found->second);
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponentDefinitionPathCount(int& count) override
    {
        calls.push_back("GetComponentDefinitionPathCount");
        // As in the first pass, a failing answer leaves count untouched.
        if (pathCountAnswer == ZEMB_S_OK) {
            count = static_cast<int>(paths.size());
        }
        return pathCountAnswer;
    }
    ZEMBResult GetComponentDefinitionPath(int index, ZEMBIdentifier& path) override
    {
        calls.push_back("GetComponentDefinitionPath(" + std::to_string(index) + ")");
        // A listed failing index is refused although it lies within the count, which gives a test
        // a gap in the middle of the pass.
        if (index < 0 || index >= static_cast<int>(paths.size()) || failingPathIndices.count(index) != 0) {
            return ZEMB_E_FAIL;
        }
        path = ZEMBIdentifier(paths[static_cast<std::size_t>(index)].handle);
        return ZEMB_S_OK;
    }
    ZEMBResult GetPartEntity(const ZEMBIdentifier& path, ZEMBIdentifier& partEntity) override
    {
        calls.push_back("GetPartEntity(" + std::to_string(path.GetEntityHandle()) + ")");
        const SamplePath* sample = Find(path);
        // The flag is tested before the lookup result, so an unknown path is reported as a failure
        // only when the query is switched on.
        if (!answersPartEntity) {
            return ZEMB_E_NOT_IMPLEMENTED;
        }
        if (sample == nullptr || sample->partEntity == 0) {
            return ZEMB_E_FAIL;
        }
        partEntity = ZEMBIdentifier(sample->partEntity);
        return ZEMB_S_OK;
    }
    ZEMBResult GetLength(const ZEMBIdentifier& path, int& length) override
    {
        calls.push_back("GetLength(" + std::to_string(path.GetEntityHandle()) + ")");
        const SamplePath* sample = Find(path);
        if (!answersLength) {
            return ZEMB_E_NOT_IMPLEMENTED;
        }
        if (sample == nullptr) {
            return ZEMB_E_FAIL;
        }
        length = static_cast<int>(sample->instances.size());
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponentInstance(const ZEMBIdentifier& path, int& index, ZEMBIdentifier& instance) override
    {
        calls.push_back("GetComponentInstance(" + std::to_string(path.GetEntityHandle()) + ", " +
                        std::to_string(index) + ")");
        const SamplePath* sample = Find(path);
        if (!answersInstances) {
            return ZEMB_E_NOT_IMPLEMENTED;
        }
        // The null test must stay first, since the size is read through the pointer. The failing
        // pair is looked up with the index as it came in.
        if (sample == nullptr || index < 0 || index >= static_cast<int>(sample->instances.size()) ||
            failingInstances.count({path.GetEntityHandle(), index}) != 0) {
            return ZEMB_E_FAIL;
        }
        instance = ZEMBIdentifier(sample->instances[static_cast<std::size_t>(index)]);
        // The instance has already been read, so the advance affects only where the caller goes
        // on. With an advance of 1, index 0 yields instance 0 and comes back as 1. With -1 it
        // comes back as -1, so a caller that then adds one asks for index 0 again and again.
        index += instanceIndexAdvance;
        // A walk that would never end is cut here so that its test fails
        // instead of hanging.
        if (++instanceCalls > kInstanceCallLimit) {
            // The largest int is not below any instance count here, so the range test above
            // refuses it if it is passed in again.
            index = std::numeric_limits<int>::max();
        }
        return ZEMB_S_OK;
    }

    ZEMBResult GetDefinitionStorageName(const ZEMBIdentifier& definition, ZEMBString& name) override
    {
        calls.push_back("GetDefinitionStorageName(" + std::to_string(definition.GetEntityHandle()) + ")");
        // Unset is the sole way this query fails; unlike the definition name it has no chosen
        // failure code.
        if (!storageName) {
            return ZEMB_E_NOT_IMPLEMENTED;
        }
        name = *storageName;
        return ZEMB_S_OK;
    }
    ZEMBResult GetDefinitionName(const ZEMBIdentifier& definition, ZEMBString& name) override
    {
        calls.push_back("GetDefinitionName(" + std::to_string(definition.GetEntityHandle()) + ")");
        if (!definitionName) {
            return definitionNameFailure;
        }
        name = *definitionName;
        return ZEMB_S_OK;
    }
    // Questions the importer never asks.
    ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*&) override { return Unexpected("GetAttributeExporter"); }
    ZEMBResult GetComponentsCount(const ZEMBIdentifier&, int&) override { return Unexpected("GetComponentsCount"); }
    ZEMBResult GetComponentsCount(int&) override { return Unexpected("GetComponentsCount"); }
    ZEMBResult GetComponent(const ZEMBIdentifier&, int, ZEMBIdentifier&) override { return Unexpected("GetComponent"); }
    ZEMBResult GetComponent(int, ZEMBIdentifier&) override { return Unexpected("GetComponent"); }
    ZEMBResult GetInstanceName(const ZEMBIdentifier&, ZEMBString&) override { return Unexpected("GetInstanceName"); }
    ZEMBResult GetInstanceId(const ZEMBIdentifier&, ZEMBString&) override { return Unexpected("GetInstanceId"); }
    ZEMBResult GetTransform(const ZEMBIdentifier&, double* const, double&) override
    {
        return Unexpected("GetTransform");
    }
    ZEMBResult GetDefinition(const ZEMBIdentifier&, ZEMBIdentifier&) override { return Unexpected("GetDefinition"); }
    ZEMBResult GetDefinitionDocumentType(const ZEMBIdentifier&, ZEMBString&) override
    {
        return Unexpected("GetDefinitionDocumentType");
    }
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override
    {
        return Unexpected("LoadDefinitionDocument");
    }

private:
    // Linear search; null for an unknown handle. The pointer refers into paths, so it must not be
    // kept across a change to that list.
    const SamplePath* Find(const ZEMBIdentifier& path) const
    {
        for (const SamplePath& sample : paths) {
            if (sample.handle == path.GetEntityHandle()) {
                return &sample;
            }
        }
        return nullptr;
    }
    // Leaves two traces: an entry starting with "unexpected ", which breaks an exact comparison of
    // calls, and a failure result. The outputs of the operation are not written.
    ZEMBResult Unexpected(const char* operation)
    {
        calls.push_back(std::string("unexpected ") + operation);
        return ZEMB_E_FAIL;
    }
};

// Keeps a copy of every link it is handed and answers a failure, which the
// importer must not look at.
class RecordingRepLinker : public ZEMBRepLinker
{
public:
    ZEMBResult AddLink(const ZEMBRepLink& link) override
    {
        links.push_back(link);
        return ZEMB_E_FAIL;
    }
    // In the order received, with repeated links kept.
    std::vector<ZEMBRepLink> links;
};

// A document whose representation and unit queries answer what a test
// chooses, and that counts them.
class SampleDocument : public ZEMBDocument
{
public:
    // The type text matters to the part settings tests, where it forms the first section of each
    // option name.
    explicit SampleDocument(const char* type = "ASM") : ZEMBDocument(S(type)) {}

    ZEMBResult GetRepresentations(ZEMBRepTypes& types) const override
    {
        // Counted before the answer is chosen, so failing queries count as well. A chosen failure
        // leaves types untouched.
        ++representationQueries;
        if (representationAnswer != ZEMB_S_OK) {
            return representationAnswer;
        }
        return ZEMBDocument::GetRepresentations(types);
    }
    ZEMBResult GetUnit(ZEMBUnit& unit) const override
    {
        // Same order as for the representations: count first, then fail without writing unit, or
        // let the base class answer.
        ++unitQueries;
        if (unitAnswer != ZEMB_S_OK) {
            return unitAnswer;
        }
        return ZEMBDocument::GetUnit(unit);
    }

    // ZEMB_S_OK hands the question to the base class and returns its result; any other value is
    // returned as it is.
    long representationAnswer = ZEMB_S_OK;
    long unitAnswer = ZEMB_S_OK;
    // Mutable because the queries that count are const.
    mutable int representationQueries = 0;
    mutable int unitQueries = 0;
};

// Opens the protected operations and state for the tests, records the user
// options the importer asks for, and can act as an importer that has lost
// its document.
class TestImporter : public ZEMBDefaultAssemblyImporter
{
public:
    explicit TestImporter(ZEMBDocument& document) : ZEMBDefaultAssemblyImporter(document) {}

    using ZEMBDefaultAssemblyImporter::AddComponentDefinitionPathToRepLinker;
    using ZEMBDefaultAssemblyImporter::m_unnamedPartCounter;
    using ZEMBDefaultAssemblyImporter::m_usedSavePaths;
    using ZEMBDefaultAssemblyImporter::Scale;
    using ZEMBDefaultAssemblyImporter::UpdateUnitOf;

    ZEMBDocument* GetDocument() const override
    {
        // The flag is read at each call, so a test can take the document away from a working
        // importer and give it back with the importer's state intact.
        return withoutDocument ? nullptr : ZEMBDefaultAssemblyImporter::GetDocument();
    }
    ZEMBResult GetUserOption(const ZEMBString& name, ZEMBOption*& option) override
    {
        // Recorded before the lookup, so names of options that do not exist are listed too.
        optionsAsked.push_back(U8(name));
        return ZEMBDefaultAssemblyImporter::GetUserOption(name, option);
    }

    bool withoutDocument = false;
    std::vector<std::string> optionsAsked;
};
