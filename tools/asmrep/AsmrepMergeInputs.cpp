#include "AsmrepMergeInputs.h"

#include <cstddef>
#include <filesystem>
#include <map>

#include "AsmrepCommon.h"

bool AsmrepMergeInputsOf(const ZEMBStepAssemblyModel& model, AsmrepMergeInputs& inputs)
{
    const std::vector<ZEMBStepAssemblyModel::File>& files = model.Files();
    const std::vector<ZEMBStepAssemblyModel::Definition>& definitions = model.Definitions();
    inputs = AsmrepMergeInputs();
    // Each file once, by identity.
    std::map<std::string, std::size_t> byCanonical;
    std::vector<std::size_t> sourceOf(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The model told its files apart the same way, once for each.
        const std::string canonical = std::filesystem::path(files[i].m_canonical).is_absolute()
                                          ? files[i].m_canonical
                                          : AsmrepCanonicalPath(files[i].m_path);
        auto known = byCanonical.emplace(canonical, inputs.m_sources.size());
        if (known.second) {
            inputs.m_sources.push_back({files[i].m_file.get(), files[i].m_structure.get()});
            inputs.m_paths.push_back(canonical);
            inputs.m_names.push_back(files[i].m_path);
        }
        sourceOf[i] = known.first->second;
    }
    for (const ZEMBStepAssemblyModel::Definition& definition : definitions) {
        if (definition.m_ownShapeOf >= 0 || definition.m_externalFile.empty()) {
            continue;
        }
        const std::size_t file = sourceOf[static_cast<std::size_t>(definition.m_file)];
        if (definition.IsAssembly() && definition.m_externalTarget < 0) {
            // Its components are in this file: only the document reference goes.
            inputs.m_links.push_back({file, definition.m_entity, 0, 0});
            continue;
        }
        if (definition.m_externalTarget < 0) {
            inputs.m_failedFile = files[static_cast<std::size_t>(definition.m_file)].m_path;
            inputs.m_failure =
                "the reference to " + definition.m_externalFile + " cannot be merged: the file holds no product";
            return false;
        }
        const ZEMBStepAssemblyModel::Definition& target =
            definitions[static_cast<std::size_t>(definition.m_externalTarget)];
        inputs.m_links.push_back(
            {file, definition.m_entity, sourceOf[static_cast<std::size_t>(target.m_file)], target.m_entity});
    }
    return true;
}
