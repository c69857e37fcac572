#include "AsmrepIdentical.h"

#include <vector>

#include "StepIdenticalParts.h"
#include "ZEMBStepAssemblyModel.h"

void AsmrepFindIdentical(const AsmrepOpened& opened, AsmrepStructure& structure, double tolerance)
{
    const ZEMBStepAssemblyModel& model = *opened.m_assembly.Document()->Model();
    std::vector<StepShapePart> parts;
    std::vector<std::size_t> definitionOf;
    for (std::size_t k = 0; k < structure.m_definitions.size(); ++k) {
        AsmrepStructure::Definition& d = structure.m_definitions[k];
        d.m_identicalTo = -1;
        if (d.m_subAssembly || d.m_fileMissing || !d.m_ownBodyOf.empty() || d.m_modelIndex < 0 ||
            static_cast<std::size_t>(d.m_modelIndex) >= model.Definitions().size()) {
            continue;
        }
        const ZEMBStepAssemblyModel::Definition& m = model.Definitions()[static_cast<std::size_t>(d.m_modelIndex)];
        if (m.m_ownShapeOf >= 0 || m.m_file < 0 || static_cast<std::size_t>(m.m_file) >= model.Files().size()) {
            continue;
        }
        const ZEMBStepAssemblyModel::File& file = model.Files()[static_cast<std::size_t>(m.m_file)];
        parts.push_back({file.m_file.get(), file.m_structure.get(), m.m_entity});
        definitionOf.push_back(k);
    }
    StepShapeOptions options;
    options.m_tolerance = tolerance;
    const std::vector<int> groups = stepIdenticalParts(parts, options);
    std::vector<int> first;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (groups[k] < 0) {
            continue;
        }
        const std::size_t group = static_cast<std::size_t>(groups[k]);
        if (group >= first.size()) {
            first.resize(group + 1, -1);
        }
        if (first[group] < 0) {
            first[group] = static_cast<int>(definitionOf[k]);
        }
        structure.m_definitions[definitionOf[k]].m_identicalTo = first[group];
    }
    structure.m_identicalFound = true;
}

bool AsmrepReadFileIdentical(const std::string& path, const AsmrepFinderSettings& settings, double tolerance,
                             AsmrepStructure& structure, std::string& error)
{
    AsmrepOpened opened(settings);
    if (!AsmrepReadOpened(path, opened, structure, error)) {
        return false;
    }
    if (tolerance > 0) {
        AsmrepFindIdentical(opened, structure, tolerance);
    }
    return true;
}

std::size_t AsmrepUniqueShapes(const AsmrepStructure& structure)
{
    std::size_t count = 0;
    for (std::size_t k = 0; k < structure.m_definitions.size(); ++k) {
        const AsmrepStructure::Definition& d = structure.m_definitions[k];
        if (!d.m_subAssembly && (d.m_identicalTo < 0 || static_cast<std::size_t>(d.m_identicalTo) == k)) {
            ++count;
        }
    }
    return count;
}
