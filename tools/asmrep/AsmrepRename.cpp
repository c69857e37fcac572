// asmrep rename: new product ids, names and descriptions (from a map and
// from rules) and new instance names written into a copy of an assembly,
// and with --recursive into copies of every file it references, laid out
// beside the output as pack lays out its folder. Only the renamed string
// literals change (and, in the copies of a --recursive rename, the stored
// references, rewritten to where their files went); every other byte is the
// source's. Everything is worked out and checked before the first file is
// written.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepJson.h"
#include "AsmrepOutputFolder.h"
#include "AsmrepPackLayout.h"
#include "AsmrepRenameMap.h"
#include "AsmrepRenamePlan.h"
#include "ZEMBStepFiles.h"
#include "AsmrepMessages.h"

namespace
{

namespace fs = std::filesystem;

struct RenameOptions {
    std::string m_file;
    std::string m_output;
    std::string m_map;
    std::string m_nameFrom;
    AsmrepRenameRules m_rules;
    bool m_recursive = false;
    bool m_json = false;
    AsmrepFinderSettings m_finder;
};

// A file to write: where, from which of the model's files, with what
// reference changes.
struct Output {
    std::string m_path;
    int m_file = 0;
    std::vector<StepReferenceChange> m_references;
    std::size_t m_rewritten = 0;
    std::size_t m_renamed = 0;
    std::string m_text;
};

// The rules and the map checked and read; false once it said why, with
// the status in `status`.
bool ReadRenameRules(const RenameOptions& options, AsmrepRenameMap& map, int& status)
{
    const bool anyRule = options.m_rules.m_nameFromId || !options.m_rules.m_namePattern.empty() ||
                         !options.m_rules.m_idPrefix.empty() || !options.m_rules.m_namePrefix.empty() ||
                         !options.m_rules.m_instancePattern.empty();
    status = kExitUsage;
    if (options.m_map.empty() && !anyRule) {
        AsmrepUsageError("asmrep rename", "nothing to rename: give --map MAP.csv or a rule (--name-from, "
                                          "--name-pattern, --id-prefix, --name-prefix, --instance-pattern)");
        return false;
    }
    std::string error;
    if (!AsmrepCheckRenamePattern(options.m_rules.m_namePattern, false, error)) {
        AsmrepUsageError("asmrep rename", "--name-pattern: " + error);
        return false;
    }
    if (!AsmrepCheckRenamePattern(options.m_rules.m_instancePattern, true, error)) {
        AsmrepUsageError("asmrep rename", "--instance-pattern: " + error);
        return false;
    }
    status = kExitFailure;
    if (!options.m_map.empty()) {
        std::string text;
        if (!AsmrepReadFile(options.m_map, text)) {
            AsmrepError(options.m_map + ": cannot be read");
            return false;
        }
        if (!AsmrepReadRenameMap(text, map, error)) {
            AsmrepError(options.m_map + ": " + error);
            return false;
        }
    }
    return true;
}

// What is written: the top file alone, or with --recursive every file laid
// out beside OUT. `outputOf` gives each of the model's files its output,
// `written` whether its definitions are renamed. False once it said why.
bool PlanOutputs(const RenameOptions& options, const AsmrepAssembly& assembly, std::vector<Output>& outputs,
                 std::vector<std::size_t>& outputOf, std::vector<bool>& written)
{
    const std::vector<ZEMBStepAssemblyModel::File>& files = assembly.Document()->Model()->Files();
    outputOf.assign(files.size(), 0);
    written.assign(files.size(), false);
    if (!options.m_recursive) {
        outputs.push_back({options.m_output, 0, {}, 0, 0, std::string()});
        const std::string topCanonical = AsmrepCanonicalPath(files[0].m_path);
        for (std::size_t f = 0; f < files.size(); ++f) {
            written[f] = AsmrepCanonicalPath(files[f].m_path) == topCanonical;
        }
        return true;
    }
    AsmrepPackLayout layout;
    const std::string name = fs::path(options.m_output).filename().string();
    AsmrepLayOutPack(assembly, name, layout);
    if (layout.m_files[0].m_packed != name) {
        AsmrepError(options.m_output + ": a referenced file keeps that name beside it; choose another name");
        return false;
    }
    const fs::path folder = fs::path(options.m_output).parent_path();
    for (std::size_t i = 0; i < layout.m_files.size(); ++i) {
        if (!AsmrepIsSafePackedName(layout.m_files[i].m_packed)) {
            AsmrepError(layout.m_files[i].m_source + ": no safe name beside the output for it (got " +
                        layout.m_files[i].m_packed.generic_string() + ")");
            return false;
        }
        Output output;
        output.m_path = i == 0 ? options.m_output : (folder / layout.m_files[i].m_packed).string();
        output.m_references = AsmrepPackReferenceChanges(assembly, layout, i, output.m_file);
        outputs.push_back(output);
    }
    // Nothing is written through a link that leads out of OUT's folder (a
    // parts/ linked to the sources' folder would have them rewritten).
    for (const Output& output : outputs) {
        fs::path target;
        const fs::path link =
            AsmrepLinkLeavingFolder(folder.empty() ? fs::path(".") : folder, fs::path(output.m_path), target);
        if (!link.empty()) {
            AsmrepError(link.string() + ": a symbolic link out of the output folder (to " + target.string() +
                        "); rename writes nothing through it");
            return false;
        }
    }
    outputOf = layout.m_fileOf;
    written.assign(files.size(), true);
    return true;
}

// Nothing is written over a file read, whatever the paths look like, nor
// two files to one place; false once it said why.
bool CheckDestinations(const RenameOptions& options, const AsmrepAssembly& assembly, const std::vector<Output>& outputs)
{
    std::vector<std::string> inputs = AsmrepInputsOf(assembly);
    if (!options.m_map.empty()) {
        inputs.push_back(options.m_map);
    }
    std::set<std::string> destinations;
    for (const Output& output : outputs) {
        const std::string input = AsmrepInputAt(output.m_path, inputs);
        if (!input.empty()) {
            AsmrepError(output.m_path + ": is " + input + ", which rename reads; choose another output");
            return false;
        }
        if (!destinations.insert(AsmrepCanonicalPath(output.m_path)).second) {
            AsmrepError(output.m_path + ": two files would be written there");
            return false;
        }
    }
    return true;
}

// Each output's text: its file with the renamed strings and rewritten
// references; false once it said why.
bool MakeTexts(const std::vector<ZEMBStepAssemblyModel::File>& files, const std::vector<AsmrepRename>& renames,
               const std::vector<std::size_t>& outputOf, std::vector<Output>& outputs)
{
    for (Output& output : outputs) {
        std::vector<StepStringChange> strings;
        for (const AsmrepRename& rename : renames) {
            if (&outputs[outputOf[static_cast<std::size_t>(rename.m_file)]] != &output) {
                continue;
            }
            strings.push_back({rename.m_entity, rename.m_instance ? "NEXT_ASSEMBLY_USAGE_OCCURRENCE" : "PRODUCT",
                               rename.m_parameter, rename.m_to});
            ++output.m_renamed;
        }
        StepResult<std::string> text = rewriteStepReferences(*files[static_cast<std::size_t>(output.m_file)].m_file,
                                                             output.m_references, strings, output.m_rewritten);
        if (!text) {
            AsmrepError(text.error().message());
            return false;
        }
        output.m_text = std::move(text.value());
    }
    return true;
}

// Every output written, each folder made and swept of a crashed run's
// temporaries once; false once it said why.
bool WriteOutputs(const std::vector<Output>& outputs)
{
    std::set<std::string> swept;
    for (const Output& output : outputs) {
        const fs::path folder = fs::path(output.m_path).parent_path();
        std::error_code status;
        if (!folder.empty()) {
            fs::create_directories(folder, status);
        }
        if (status) {
            AsmrepError(folder.string() + ": cannot create the folder: " + status.message());
            return false;
        }
        if (swept.insert(folder.string()).second) {
            ZEMBStepRemoveLeftoverTemporaries(folder.string());
        }
        std::string error;
        if (!ZEMBStepWriteFileAtomically(output.m_path, output.m_text, error)) {
            AsmrepError(error);
            return false;
        }
    }
    return true;
}

// Without --recursive the references keep their stored names, which lead
// from OUT's folder, not from the source's: said when the folders differ.
void WarnOfKeptReferences(const RenameOptions& options, const ZEMBStepAssemblyModel& model,
                          const std::vector<bool>& written)
{
    std::size_t references = 0;
    for (const ZEMBStepAssemblyModel::Definition& definition : model.Definitions()) {
        references += written[static_cast<std::size_t>(definition.m_file)] && definition.m_ownShapeOf < 0 &&
                              !definition.m_externalFile.empty()
                          ? 1
                          : 0;
    }
    const fs::path from = fs::path(AsmrepCanonicalPath(model.Files()[0].m_path)).parent_path();
    const fs::path to = fs::path(AsmrepCanonicalPath(options.m_output)).parent_path();
    if (references > 0 && from != to) {
        AsmrepWarning(options.m_output,
                      "its %zu references to other files are kept as stored, and lead from its own folder; "
                      "--recursive writes the files beside it",
                      references);
    }
}

// What was renamed, as text lines or one JSON object.
void PrintRenames(const RenameOptions& options, const std::vector<ZEMBStepAssemblyModel::File>& files,
                  const std::vector<AsmrepRename>& renames, const std::vector<std::size_t>& outputOf,
                  const std::vector<Output>& outputs)
{
    std::size_t products = 0;
    std::size_t instances = 0;
    for (const AsmrepRename& rename : renames) {
        ++(rename.m_instance ? instances : products);
    }
    if (options.m_json) {
        AsmrepJson out;
        out["file"] = options.m_file;
        out["output"] = options.m_output;
        AsmrepJson& list = out["files"] = AsmrepJson::array();
        for (const Output& output : outputs) {
            list.push_back({{"source", files[static_cast<std::size_t>(output.m_file)].m_path},
                            {"output", output.m_path},
                            {"strings_renamed", output.m_renamed},
                            {"references_rewritten", output.m_rewritten}});
        }
        AsmrepJson& changes = out["renames"] = AsmrepJson::array();
        for (const AsmrepRename& rename : renames) {
            changes.push_back({{"qualifier", rename.m_qualifier},
                               {"kind", rename.m_instance ? "instance" : "product"},
                               {"attribute", rename.m_attribute},
                               {"from", rename.m_from},
                               {"to", rename.m_to},
                               {"file", files[static_cast<std::size_t>(rename.m_file)].m_path}});
        }
        out["summary"] = {{"files", outputs.size()}, {"product_strings", products}, {"instance_names", instances}};
        AsmrepPrint("%s\n", AsmrepJsonText(out).c_str());
        return;
    }
    for (const AsmrepRename& rename : renames) {
        // A part stored apart is renamed in its file and in the reference
        // to it: the file tells the two lines apart.
        const std::string where =
            outputs.size() > 1 ? " in " + outputs[outputOf[static_cast<std::size_t>(rename.m_file)]].m_path : "";
        AsmrepPrint("%s%s: %s%s '%s' -> '%s'\n", AsmrepShown(rename.m_qualifier).c_str(), AsmrepShown(where).c_str(),
                    rename.m_instance ? "instance " : "", rename.m_attribute.c_str(),
                    AsmrepShown(rename.m_from).c_str(), AsmrepShown(rename.m_to).c_str());
    }
    AsmrepPrint("%zu product strings and %zu instance names renamed in %zu files written to %s\n", products, instances,
                outputs.size(), AsmrepShown(options.m_output).c_str());
}

int RunRename(const RenameOptions& options)
{
    AsmrepRenameMap map;
    int status = kExitOk;
    if (!ReadRenameRules(options, map, status)) {
        return status;
    }
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    std::string error;
    if (!finder.Open(options.m_file, ZEMBStepModelOptions(), assembly, error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    const ZEMBStepAssemblyModel& model = *assembly.Document()->Model();
    const std::vector<ZEMBStepAssemblyModel::File>& files = model.Files();
    if (options.m_recursive && !model.Missing().empty()) {
        for (const ZEMBStepAssemblyModel::MissingReference& reference : model.Missing()) {
            const int file = model.Definitions()[static_cast<std::size_t>(reference.m_definition)].m_file;
            AsmrepError(files[static_cast<std::size_t>(file)].m_path, "referenced file %s is missing",
                        reference.m_stored.c_str());
        }
        AsmrepError(options.m_file + ": nothing renamed: " + std::to_string(model.Missing().size()) +
                    " referenced files are missing, which --recursive would have to write");
        return kExitFailure;
    }
    std::vector<Output> outputs;
    std::vector<std::size_t> outputOf;
    std::vector<bool> written;
    if (!PlanOutputs(options, assembly, outputs, outputOf, written)) {
        return kExitFailure;
    }
    std::vector<AsmrepRename> renames;
    if (!AsmrepPlanRenames(model, written, options.m_map.empty() ? nullptr : &map, options.m_rules, renames, error)) {
        AsmrepError((options.m_map.empty() ? options.m_file : options.m_map) + ": nothing renamed: " + error);
        return kExitFailure;
    }
    if (!CheckDestinations(options, assembly, outputs) || !MakeTexts(files, renames, outputOf, outputs) ||
        !WriteOutputs(outputs)) {
        return kExitFailure;
    }
    if (!options.m_recursive) {
        WarnOfKeptReferences(options, model, written);
    }
    PrintRenames(options, files, renames, outputOf, outputs);
    return kExitOk;
}

} // namespace

void AsmrepAddRename(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<RenameOptions>();
    CLI::App* command = AsmrepAddCommand(
        asmrep, "rename",
        "a copy of the assembly with new product ids, names and descriptions and new instance names; only those "
        "strings change. A product's id, name and description (PRODUCT) belong to its definition: every instance "
        "of it shows them. An instance's name (NEXT_ASSEMBLY_USAGE_OCCURRENCE) belongs to one use of a "
        "definition in one parent, and only --instance-pattern changes it. A map row sets what it gives; the "
        "rules set the rest");
    AsmrepAddFileAndOutput(*command, options->m_file, options->m_output);
    command
        ->add_option("--map", options->m_map,
                     "CSV with a header: the key column qualifier, id or name (the current product id or name), "
                     "and new_id, new_name, new_description; an empty cell keeps the value. A row that matches "
                     "nothing is an error")
        ->type_name("MAP.csv")
        ->check(AsmrepNotEmpty());
    CLI::Option* from = command->add_option("--name-from", options->m_nameFrom, "the product name becomes its id")
                            ->type_name("FIELD")
                            ->check(CLI::IsMember({"id"}));
    command
        ->add_option("--name-pattern", options->m_rules.m_namePattern,
                     "the product name from a pattern of {id} (the new id), {name}, {description}, {qualifier} "
                     "and {file} (its file's name without extension)")
        ->type_name("PATTERN")
        ->excludes(from);
    command->add_option("--id-prefix", options->m_rules.m_idPrefix, "put before every product id the map does not set")
        ->type_name("TEXT");
    command
        ->add_option("--name-prefix", options->m_rules.m_namePrefix,
                     "put before every product name the map does not set (after --name-from or --name-pattern)")
        ->type_name("TEXT");
    command
        ->add_option("--instance-pattern", options->m_rules.m_instancePattern,
                     "every instance name from a pattern of {name} and {id} (its definition's new ones), "
                     "{instance} (its own name), {position} (1-based in its parent), {parent} (the parent's new "
                     "name) and {path} (the positions from the top, 1.2.3; its parent must be used once)")
        ->type_name("PATTERN");
    command->add_flag("--recursive", options->m_recursive,
                      "also write every file the assembly references, beside OUT as pack lays them out, with the "
                      "references rewritten; without it only OUT is written, its references kept as stored, and "
                      "definitions of other files keep their names");
    command->add_flag("--json", options->m_json, "what was renamed as one JSON object on standard output");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() {
        RenameOptions chosen = *options;
        chosen.m_rules.m_nameFromId = chosen.m_nameFrom == "id";
        return RunRename(chosen);
    });
}
