#include "AsmrepSplitPartIndex.h"

#include <map>
#include <system_error>
#include <utility>

#include "AsmrepCommon.h"
#include "StepPartIndex.h"

AsmrepPartWriters::AsmrepPartWriters(const ZEMBStepAssemblyModel* model)
{
    if (model == nullptr) {
        return;
    }
    std::vector<std::pair<const StepFile*, const StepProductStructure*>> files;
    for (const ZEMBStepAssemblyModel::File& file : model->Files()) {
        files.emplace_back(file.m_file.get(), file.m_structure.get());
    }
    auto make = [files]() {
        std::vector<std::optional<StepPartWriter>> writers;
        for (const auto& file : files) {
            writers.emplace_back();
            if (file.first != nullptr && file.second != nullptr) {
                StepResult<StepPartWriter> writer = StepPartWriter::create(*file.first, *file.second);
                if (writer) {
                    writers.back().emplace(std::move(writer).value());
                }
            }
        }
        return writers;
    };
    // Made beside the parent's own work where a thread can be had, and
    // when first asked for where none can.
    try {
        m_made = std::async(std::launch::async, make);
    } catch (const std::system_error&) {
        m_made = std::async(std::launch::deferred, make);
    }
}

AsmrepPartWriters::~AsmrepPartWriters()
{
    if (m_made.valid()) {
        m_made.wait();
    }
}

const StepPartWriter* AsmrepPartWriters::Of(int file)
{
    if (m_made.valid()) {
        m_writers = m_made.get();
    }
    const auto at = static_cast<std::size_t>(file);
    return at < m_writers.size() && m_writers[at] ? &*m_writers[at] : nullptr;
}

bool AsmrepWritePartIndex(const ZEMBStepAssemblyModel& model, AsmrepPartWriters& writers,
                          const std::vector<AsmrepPartState*>& todo, const std::string& path, std::string& error,
                          std::vector<std::uint64_t>* bytes)
{
    std::map<std::u16string, int> byQualifier;
    for (std::size_t d = 0; d < model.Definitions().size(); ++d) {
        // A reference to another file's part shares its qualifier; the part
        // is written from the file that holds it.
        if (model.Definitions()[d].m_externalTarget < 0) {
            byQualifier.emplace(model.Definitions()[d].m_qualifier, static_cast<int>(d));
        }
    }
    // The parts by the file that holds them.
    std::map<int, std::vector<StepPartIndex::Request>> byFile;
    for (AsmrepPartState* state : todo) {
        auto found = byQualifier.find(AsmrepText(state->m_part.m_qualifier).toUtf16());
        if (found != byQualifier.end()) {
            const ZEMBStepAssemblyModel::Definition& definition =
                model.Definitions()[static_cast<std::size_t>(found->second)];
            byFile[definition.m_file].push_back(
                {state->m_part.m_qualifier, definition.m_entity, definition.m_ownShapeOf >= 0});
        }
    }
    // Every file a worker may read is recorded as the split read it, so
    // that no worker reads another version of it.
    StepPartIndex index;
    for (const ZEMBStepAssemblyModel::File& file : model.Files()) {
        if (file.m_file && !file.m_slice) {
            index.addFile(*file.m_file);
        }
    }
    for (const auto& file : byFile) {
        const ZEMBStepAssemblyModel::File& source = model.Files()[static_cast<std::size_t>(file.first)];
        if (const StepPartWriter* writer = writers.Of(file.first)) {
            index.addParts(*source.m_file, *writer, file.second);
        } else {
            index.addParts(*source.m_file, *source.m_structure, file.second);
        }
    }
    if (bytes != nullptr) {
        std::map<std::string, std::uint64_t> byKey;
        for (const StepPartIndexEntry& entry : index.parts()) {
            std::uint64_t size = 0;
            for (const StepPartIndexRun& run : entry.m_runs) {
                size += run.m_length;
            }
            byKey[entry.m_key] = size;
        }
        bytes->clear();
        for (const AsmrepPartState* state : todo) {
            auto found = byKey.find(state->m_part.m_qualifier);
            bytes->push_back(found == byKey.end() ? 0 : found->second);
        }
    }
    return index.write(path, error);
}
