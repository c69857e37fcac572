// asmrep merge: the inverse of split. One self-contained STEP file from an
// assembly whose parts are kept in files of their own: the STEP plug-in's
// model reads every referenced file (found by the path finder), and the
// STEP merge writer writes each file's entities once, renumbered, with
// every external reference replaced by the product it points to.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepJson.h"
#include "AsmrepMergeInputs.h"
#include "AsmrepOutputFolder.h"
#include "StepMergeWriter.h"
#include "ZEMBStepFiles.h"
#include "AsmrepMessages.h"

namespace
{

namespace fs = std::filesystem;

struct MergeOptions {
    std::string m_file;
    std::string m_output;
    bool m_json = false;
    AsmrepFinderSettings m_finder;
};

// The schema a file's header names, in capitals and without its object
// identifier: the editions of one schema are one schema here.
std::string SchemaName(const StepFile& file)
{
    const std::vector<std::string>& schemas = file.header().m_schemas;
    std::string name = schemas.empty() ? std::string() : schemas.front().substr(0, schemas.front().find('{'));
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
        name.pop_back();
    }
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

// The merged file keeps the first file's header, and with it its schema,
// which readers go by: no schema is known here to hold the entities of
// every other. Files written under another schema are named, as some of
// their entities may not be in it.
void WarnOfOtherSchemas(const std::string& output, const std::vector<StepMergeSource>& sources,
                        const std::vector<std::string>& shown)
{
    const std::string kept = SchemaName(*sources[0].m_file);
    std::string others;
    for (std::size_t i = 1; i < sources.size(); ++i) {
        const std::string schema = SchemaName(*sources[i].m_file);
        if (schema != kept) {
            others += (others.empty() ? "" : ", ") + shown[i] + " is " +
                      (schema.empty() ? std::string("of no schema") : schema);
        }
    }
    if (!others.empty()) {
        AsmrepWarning(output, "written under the schema of %s, %s; %s", shown[0].c_str(),
                      kept.empty() ? "none" : kept.c_str(), others.c_str());
    }
}

int RunMerge(const MergeOptions& options)
{
    std::string error;
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    // The writer goes through the files one at a time: their text need
    // not be held all at once. A split is one file and many it references.
    ZEMBStepModelOptions read;
    read.m_letGoOfText = true;
    read.m_readAhead = true;
    if (!finder.Open(options.m_file, read, assembly, error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    const ZEMBStepAssemblyModel& model = *assembly.Document()->Model();
    const std::vector<ZEMBStepAssemblyModel::File>& files = model.Files();
    const std::vector<ZEMBStepAssemblyModel::Definition>& definitions = model.Definitions();

    if (!model.Missing().empty()) {
        for (const ZEMBStepAssemblyModel::MissingReference& reference : model.Missing()) {
            const std::string& referencing =
                files[static_cast<std::size_t>(definitions[static_cast<std::size_t>(reference.m_definition)].m_file)]
                    .m_path;
            AsmrepError(referencing, "referenced file %s is missing", reference.m_stored.c_str());
        }
        AsmrepError(options.m_file, "not merged: %zu referenced files are missing", model.Missing().size());
        return kExitFailure;
    }

    AsmrepMergeInputs inputs;
    if (!AsmrepMergeInputsOf(model, inputs)) {
        AsmrepError(inputs.m_failedFile, "%s", inputs.m_failure.c_str());
        return kExitFailure;
    }
    const std::vector<StepMergeSource>& sources = inputs.m_sources;
    const std::vector<std::string>& sourcePaths = inputs.m_paths;
    const std::vector<StepMergeLink>& links = inputs.m_links;
    if (!AsmrepInputAt(options.m_output, sourcePaths).empty()) {
        AsmrepError(options.m_output, "is one of the files merged; choose another output");
        return kExitFailure;
    }
    std::size_t entities = 0;
    std::optional<StepError> failure;
    bool writeFailed = false;
    WarnOfOtherSchemas(options.m_output, sources, inputs.m_names);
    ZEMBStepRemoveLeftoverTemporaries(fs::path(options.m_output).parent_path().string());
    const bool written = ZEMBStepWriteFileAtomically(
        options.m_output,
        [&](const std::function<bool(std::string_view)>& write) {
            StepResult<std::size_t> merged = StepMergeWriter::write(sources, links, [&](std::string_view piece) {
                writeFailed = !write(piece);
                return !writeFailed;
            });
            if (merged) {
                entities = merged.value();
            } else {
                failure = merged.error();
            }
            return merged.ok();
        },
        error);
    // The merge's own failure rather than the write it cut short.
    if (failure && !writeFailed) {
        AsmrepError(failure->message());
        return kExitFailure;
    }
    if (!written) {
        AsmrepError(error);
        return kExitFailure;
    }
    if (options.m_json) {
        AsmrepJson out;
        out["file"] = options.m_file;
        out["output"] = options.m_output;
        out["files"] = sourcePaths;
        out["references_merged"] = links.size();
        out["entities"] = entities;
        AsmrepPrint("%s\n", AsmrepJsonText(out).c_str());
    } else {
        AsmrepPrint("%zu files merged into %s: %zu references replaced, %zu entities\n", sources.size(),
                    AsmrepShown(options.m_output).c_str(), links.size(), entities);
    }
    return kExitOk;
}

} // namespace

void AsmrepAddMerge(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<MergeOptions>();
    CLI::App* command = AsmrepAddCommand(
        asmrep, "merge",
        "one self-contained STEP file from an assembly and the files it references (the inverse of split)");
    AsmrepAddFileAndOutput(*command, options->m_file, options->m_output);
    command->add_flag("--json", options->m_json, "what was merged as one JSON object on standard output");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunMerge(*options); });
}
