// asmrep dedupe: the assembly with each geometry defined once. The parts
// of the same geometry (StepIdenticalParts.h) are folded into the first of
// them by the STEP dedupe writer: every instance keeps its name and
// placement and names that part's definition.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepIdentical.h"
#include "AsmrepJson.h"
#include "AsmrepMessages.h"
#include "AsmrepOutputFolder.h"
#include "StepDedupeWriter.h"
#include "StepIdenticalParts.h"
#include "ZEMBStepFiles.h"

namespace
{

struct DedupeOptions {
    std::string m_file;
    std::string m_output;
    double m_tolerance = kAsmrepIdenticalTolerance;
    bool m_json = false;
    AsmrepFinderSettings m_finder;
};

int RunDedupe(const DedupeOptions& options)
{
    std::string error;
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    if (!finder.Open(options.m_file, ZEMBStepModelOptions(), assembly, error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    const ZEMBStepAssemblyModel& model = *assembly.Document()->Model();
    if (model.Files().size() != 1) {
        AsmrepError(options.m_file,
                    "its parts are in %zu files; dedupe reads one self-contained file (asmrep merge writes one)",
                    model.Files().size());
        return kExitFailure;
    }
    const std::vector<std::string> inputs = AsmrepInputsOf(assembly);
    if (!AsmrepInputAt(options.m_output, inputs).empty()) {
        AsmrepError(options.m_output, "is the file read; choose another output");
        return kExitFailure;
    }
    const StepFile& file = *model.Files()[0].m_file;
    const StepProductStructure& structure = *model.Files()[0].m_structure;

    // A root part is an instance of the file itself, which no usage can
    // name instead: it is never folded.
    std::vector<StepShapePart> parts;
    const std::vector<const StepDefinition*> roots = structure.roots();
    for (const StepDefinition& definition : structure.definitions()) {
        if (!definition.isAssembly() && definition.m_externalFile.empty() &&
            std::find(roots.begin(), roots.end(), &definition) == roots.end()) {
            parts.push_back({&file, &structure, definition.m_entityId});
        }
    }
    StepShapeOptions shapeOptions;
    shapeOptions.m_tolerance = options.m_tolerance;
    const std::vector<int> groups = stepIdenticalParts(parts, shapeOptions);
    std::vector<std::size_t> firstOf;
    std::vector<StepDedupeCopy> copies;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (groups[k] < 0) {
            continue;
        }
        const std::size_t group = static_cast<std::size_t>(groups[k]);
        if (group >= firstOf.size()) {
            firstOf.push_back(k);
            continue;
        }
        const StepShapePart& original = parts[firstOf[group]];
        StepDedupeCopy copy;
        copy.m_copy = parts[k].m_definition;
        copy.m_original = original.m_definition;
        copy.m_counterparts = stepShapeCounterparts(parts[k], original, shapeOptions);
        copies.push_back(std::move(copy));
    }
    std::size_t entities = 0;
    StepResult<std::string> text = StepDedupeWriter::write(file, structure, copies, entities);
    if (!text) {
        AsmrepError(text.error().message());
        return kExitFailure;
    }
    ZEMBStepRemoveLeftoverTemporaries(std::filesystem::path(options.m_output).parent_path().string());
    if (!ZEMBStepWriteFileAtomically(options.m_output, text.value(), error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    if (options.m_json) {
        AsmrepJson out;
        out["file"] = options.m_file;
        out["output"] = options.m_output;
        out["parts"] = parts.size();
        out["geometries"] = parts.size() - copies.size();
        out["folded"] = copies.size();
        out["entities"] = entities;
        AsmrepPrint("%s\n", AsmrepJsonText(out).c_str());
    } else {
        AsmrepPrint("%zu parts of %zu geometries written to %s: %zu copies folded, %zu entities\n", parts.size(),
                    parts.size() - copies.size(), AsmrepShown(options.m_output).c_str(), copies.size(), entities);
    }
    return kExitOk;
}

} // namespace

void AsmrepAddDedupe(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<DedupeOptions>();
    CLI::App* command = AsmrepAddCommand(
        asmrep, "dedupe",
        "the assembly with parts of the same geometry defined once, every instance's name and placement kept");
    AsmrepAddFileAndOutput(*command, options->m_file, options->m_output);
    command
        ->add_option("--tolerance", options->m_tolerance,
                     "how far numbers of the same geometry may differ, in millimetres, 1e-12 to 1000 (default 1e-6)")
        ->type_name("MM")
        ->check(AsmrepNumberIn("a length in millimetres", 1e-12, 1e3, true));
    command->add_flag("--json", options->m_json, "what was written as one JSON object on standard output");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunDedupe(*options); });
}
