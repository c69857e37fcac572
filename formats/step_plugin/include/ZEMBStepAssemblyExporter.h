// The assembly exporter of STEP documents: answers the library's structural
// questions (components, definitions, names, placements, storage names,
// qualifiers, component definition paths) from a ZEMBStepAssemblyModel.
// Created by ZEMBStepDocument; the model belongs to the document.
#pragma once

#include <vector>

#include "ZEMBDefaultAssemblyExporter.h"
#include "ZEMBStepAssemblyModel.h"

class ZEMBStepAssemblyExporter : public ZEMBDefaultAssemblyExporter
{
public:
    // Identifier kinds, kept in the second data word; the entity handle
    // carries the kind in its top bits so handles of different kinds differ.
    enum Kind : std::uint64_t { Definition = 1, Component = 2, Path = 3, PartEntity = 4 };

    ZEMBStepAssemblyExporter(ZEMBDocument& document, const ZEMBStepAssemblyModel& model);
    ~ZEMBStepAssemblyExporter() override;

    static ZEMBIdentifier MakeIdentifier(Kind kind, int index);
    // The index an identifier of `kind` carries, or -1.
    static int IndexOf(const ZEMBIdentifier& identifier, Kind kind);
    const ZEMBStepAssemblyModel& Model() const { return m_model; }

    using ZEMBDefaultAssemblyExporter::GetComponent;
    using ZEMBDefaultAssemblyExporter::GetComponentDefinitionPath;
    using ZEMBDefaultAssemblyExporter::GetComponentsCount;
    using ZEMBDefaultAssemblyExporter::GetUniquePartsCount;

    ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) override;
    ZEMBResult GetComponentsCount(int& count) override;
    ZEMBResult GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component) override;
    ZEMBResult GetComponent(int index, ZEMBIdentifier& component) override;
    ZEMBResult GetInstanceName(const ZEMBIdentifier& component, ZEMBString& name) override;
    ZEMBResult GetInstanceId(const ZEMBIdentifier& component, ZEMBString& id) override;
    ZEMBResult GetTransform(const ZEMBIdentifier& component, double* const matrix, double& scale) override;
    ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) override;
    ZEMBResult GetDefinitionStorageName(const ZEMBIdentifier& definition, ZEMBString& name) override;
    ZEMBResult GetPartDefinitionQualifier(const ZEMBIdentifier& definition, ZEMBString& qualifier) override;
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override;
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier& definition, ZEMBDocumentHandle& document) override;

    // One component definition path per written instance of a part (or of
    // an empty sub-assembly): each component of the model is written once,
    // however often its sub-assembly is used, and its path is the chain of
    // instances from the root down to the first use of that sub-assembly
    // met depth first. So the paths grow with the file, not with the
    // number of uses (2^n for n levels that each use the next twice).
    ZEMBResult GetComponentDefinitionPathCount(int& count) override;
    ZEMBResult GetComponentDefinitionPath(int index, ZEMBIdentifier& path) override;
    ZEMBResult GetComponentDefinitionPath(const ZEMBIdentifier& partEntity, ZEMBIdentifier& path) override;
    ZEMBResult GetPartEntityWithComponentDefinitionPathCount(int& count) override;
    ZEMBResult GetPartEntityWithComponentDefinitionPath(int index, ZEMBIdentifier& partEntity) override;
    ZEMBResult GetPartEntity(const ZEMBIdentifier& path, ZEMBIdentifier& partEntity) override;
    ZEMBResult GetLength(const ZEMBIdentifier& path, int& length) override;
    ZEMBResult GetComponentInstance(const ZEMBIdentifier& path, int& index, ZEMBIdentifier& instance) override;

    // The chain of component indices of path `path`, from the root down;
    // false for an index that names no path.
    bool PathChain(int path, std::vector<int>& chain);

private:
    // Finds, once, the components that end a path and the component through
    // which each definition is first reached, walking the definition graph
    // with an own stack.
    void BuildPaths();
    std::size_t PathCount();
    // The chain of `path`, kept for the next question about the same path
    // (the importer asks for each instance of a path in turn).
    const std::vector<int>* Chain(int path);

    const ZEMBStepAssemblyModel::Definition* DefinitionAt(const ZEMBIdentifier& identifier) const;
    const ZEMBStepAssemblyModel::Component* ComponentAt(const ZEMBIdentifier& identifier) const;

    const ZEMBStepAssemblyModel& m_model;
    // The last component of each path, in the order met depth first.
    std::vector<int> m_pathEnds;
    // Per definition: the component through which it is first reached (-1:
    // not reached, or reached only as the root).
    std::vector<int> m_firstUse;
    bool m_pathsBuilt;
    int m_chainOf;
    std::vector<int> m_chain;
};
