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

    // One component definition path per part occurrence of the expanded
    // tree: the chain of instances from the root down to the part.
    ZEMBResult GetComponentDefinitionPathCount(int& count) override;
    ZEMBResult GetComponentDefinitionPath(int index, ZEMBIdentifier& path) override;
    ZEMBResult GetComponentDefinitionPath(const ZEMBIdentifier& partEntity, ZEMBIdentifier& path) override;
    ZEMBResult GetPartEntityWithComponentDefinitionPathCount(int& count) override;
    ZEMBResult GetPartEntityWithComponentDefinitionPath(int index, ZEMBIdentifier& partEntity) override;
    ZEMBResult GetPartEntity(const ZEMBIdentifier& path, ZEMBIdentifier& partEntity) override;
    ZEMBResult GetLength(const ZEMBIdentifier& path, int& length) override;
    ZEMBResult GetComponentInstance(const ZEMBIdentifier& path, int& index, ZEMBIdentifier& instance) override;

    // The chains behind the path identifiers, computed on first use.
    const std::vector<std::vector<int>>& Paths();

private:
    const ZEMBStepAssemblyModel::Definition* DefinitionAt(const ZEMBIdentifier& identifier) const;
    const ZEMBStepAssemblyModel::Component* ComponentAt(const ZEMBIdentifier& identifier) const;

    const ZEMBStepAssemblyModel& m_model;
    std::vector<std::vector<int>> m_paths;
    bool m_pathsBuilt;
};
