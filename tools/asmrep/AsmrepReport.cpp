// asmrep report: one self-contained HTML page of an assembly, to look at
// rather than read: the tree to fold and search, the bill of materials to
// sort with where each part is used, and what is missing or wrong. The page
// carries the definition graph (each definition once, shared
// sub-assemblies included) and builds the tree in the browser as it is
// unfolded, so that a large assembly gives a small page that opens fast.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Asmrep.h"
#include "AsmrepDotGraph.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepInfoOutput.h"
#include "AsmrepJson.h"
#include "AsmrepMeshCounts.h"
#include "AsmrepOutputFolder.h"
#include "AsmrepProgram.h"
#include "AsmrepReportPage.h"
#include "AsmrepReportView.h"
#include "AsmrepStructure.h"
#include "ZEMBStepFiles.h"
#include "AsmrepMessages.h"

#include <sys/stat.h>

namespace
{

struct ReportOptions {
    std::string m_file;
    std::string m_output;
    std::string m_dot;
    bool m_view = false;      // --3d
    std::string m_glb;        // --glb: a mesh run's GLB instead of a run of our own
    std::string m_deflection; // --linear-deflection, for that run
    std::string m_mesh;
    AsmrepFinderSettings m_finder;
};

std::string Iso8601(std::time_t time)
{
    std::tm utc{};
    char text[32] = "";
    if (gmtime_r(&time, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return text;
}

// When the source file was last changed, "" when that cannot be told.
std::string ChangedAt(const std::string& path)
{
    struct stat status {
    };
    return stat(path.c_str(), &status) == 0 ? Iso8601(status.st_mtime) : std::string();
}

// The time the page is made, as ISO 8601 in UTC; SOURCE_DATE_EPOCH, where
// set, stands for now, so that a page can be made again byte for byte.
std::string MadeAt()
{
    std::time_t now = std::time(nullptr);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long seconds = std::strtoll(epoch, &end, 10);
        if (end != epoch && *end == '\0' && seconds >= 0) {
            now = static_cast<std::time_t>(seconds);
        }
    }
    return Iso8601(now);
}

// The placement goes along only where it is not the identity, which most
// components of a real assembly are not but many generated ones are: the
// page's size follows the graph either way.
AsmrepJson InstanceJson(const AsmrepStructure::Instance& instance)
{
    AsmrepJson item = AsmrepJson::array({instance.m_name, instance.m_id, instance.m_definition});
    const AsmrepStructure::Instance identity;
    if (!std::equal(std::begin(instance.m_matrix), std::end(instance.m_matrix), std::begin(identity.m_matrix))) {
        item.push_back(std::vector<double>(std::begin(instance.m_matrix), std::end(instance.m_matrix)));
    }
    return item;
}

// `file` as the page shows it in the bill of materials: from the folder of
// the assembly given, as short as the folders allow; a missing file's
// stored name as it stands.
std::string RelativeFile(const std::string& file, const std::string& assembly, bool missing)
{
    if (missing || file.empty()) {
        return file;
    }
    std::error_code status;
    const std::filesystem::path folder = std::filesystem::absolute(assembly, status).parent_path();
    const std::filesystem::path path = std::filesystem::absolute(file, status);
    if (status) {
        return file;
    }
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return relative.empty() ? file : relative.generic_string();
}

AsmrepJson Problem(const char* kind, const char* severity, const std::string& message)
{
    return {{"kind", kind}, {"severity", severity}, {"message", message}};
}

// The page's data of an assembly that was read.
AsmrepJson AssemblyData(const ReportOptions& options, const AsmrepAssembly& assembly, const AsmrepStructure& structure,
                        const AsmrepMeshCounts* mesh)
{
    const ZEMBStepAssemblyModel& model = assembly.Exporter()->Model();
    const std::vector<AsmrepMissingFile>& missing = structure.m_missing;
    AsmrepJson data;
    data["file"] = options.m_file;
    data["file_changed"] = ChangedAt(options.m_file);
    data["generated"] = MadeAt();
    data["unit"] = structure.m_unit;
    data["encoding"] = structure.m_encodings;
    const AsmrepStructure::Totals& totals = structure.m_totals;
    data["totals"] = AsmrepTotalsJson(totals);
    if (mesh != nullptr) {
        data["totals"]["triangles"] = AsmrepMeshTriangles(structure, *mesh);
    }

    AsmrepJson& roots = data["roots"] = AsmrepJson::array();
    for (const AsmrepStructure::Instance& instance : structure.m_roots) {
        roots.push_back(InstanceJson(instance));
    }
    AsmrepJson& definitions = data["definitions"] = AsmrepJson::array();
    for (const AsmrepStructure::Definition& definition : structure.m_definitions) {
        AsmrepJson& item = definitions.emplace_back(AsmrepJson::object());
        item["name"] = definition.m_name;
        item["qualifier"] = definition.m_qualifier;
        item["kind"] = definition.m_subAssembly ? "sub-assembly" : "part";
        item["file"] = definition.m_file;
        item["relative_file"] = RelativeFile(definition.m_file, options.m_file, definition.m_fileMissing);
        if (!definition.m_storedReference.empty()) {
            item["stored"] = definition.m_storedReference;
        }
        if (!definition.m_ownBodyOf.empty()) {
            item["own_body_of"] = definition.m_ownBodyOf;
        }
        if (definition.m_fileMissing) {
            item["missing"] = true;
        }
        item["quantity"] = definition.m_quantity;
        if (mesh != nullptr && !definition.m_subAssembly) {
            if (const std::optional<std::uint64_t> triangles = mesh->Triangles(definition.m_qualifier)) {
                item["triangles"] = *triangles;
            }
        }
        AsmrepJson& components = item["components"] = AsmrepJson::array();
        for (const AsmrepStructure::Instance& instance : definition.m_components) {
            components.push_back(InstanceJson(instance));
        }
    }

    AsmrepJson& problems = data["problems"] = AsmrepJson::array();
    for (std::size_t i = 0; i < missing.size(); ++i) {
        AsmrepJson problem = Problem("missing-file", "error", "referenced file " + missing[i].m_stored + " is missing");
        problem["file"] = AsmrepDisplayPath(missing[i].m_referencedBy);
        problem["stored"] = missing[i].m_stored;
        problem["looked_for"] = missing[i].m_tried;
        // The structure lists the model's missing references in order.
        const int modelIndex = model.Missing()[i].m_definition;
        AsmrepJson& uses = problem["definitions"] = AsmrepJson::array();
        for (std::size_t d = 0; d < structure.m_definitions.size(); ++d) {
            if (structure.m_definitions[d].m_modelIndex == modelIndex) {
                uses.push_back(d);
            }
        }
        problems.push_back(std::move(problem));
    }
    const std::string saturation = AsmrepSaturationMessage(totals, "shown");
    if (!saturation.empty()) {
        problems.push_back(Problem("quantity-overflow", "error", saturation));
    }
    if (options.m_finder.m_encoding == "auto") {
        for (const ZEMBStepAssemblyModel::File& file : model.Files()) {
            if (!file.m_encoding.empty()) {
                AsmrepJson problem = Problem("encoding", "warning",
                                             "names stored as raw 8-bit bytes were read as " + file.m_encoding +
                                                 ", the code page detected; --encoding names another");
                problem["file"] = AsmrepDisplayPath(file.m_path);
                problems.push_back(std::move(problem));
            }
        }
    }
    for (const ZEMBStepAssemblyModel::File& file : model.Files()) {
        for (const StepPlacementWarning& warning : file.m_structure->placementWarnings()) {
            AsmrepJson problem =
                Problem("placement", "warning",
                        "placement of usage #" + std::to_string(warning.m_usage) + ": " + warning.m_message);
            problem["file"] = AsmrepDisplayPath(file.m_path);
            problems.push_back(std::move(problem));
        }
    }
    if (!structure.m_unitKnown) {
        problems.push_back(Problem("no-unit", "warning", "the file states no length unit"));
    }
    const std::string otherSource = mesh != nullptr ? mesh->OtherSource(options.m_file) : std::string();
    if (!otherSource.empty()) {
        AsmrepJson problem = Problem("mesh-source", "warning", otherSource);
        problem["file"] = AsmrepDisplayPath(mesh->Path());
        problems.push_back(std::move(problem));
    }
    return data;
}

// The page's data when the file could not be read: the error, no tree.
AsmrepJson ErrorData(const ReportOptions& options, const std::string& error)
{
    AsmrepJson data;
    data["file"] = options.m_file;
    data["file_changed"] = ChangedAt(options.m_file);
    data["generated"] = MadeAt();
    data["unit"] = "unknown";
    data["encoding"] = "";
    data["totals"] = {{"instances", 0}, {"unique_parts", 0}, {"sub_assemblies", 0}, {"definitions", 0},
                      {"roots", 0},     {"depth", 0},        {"files", 0}};
    data["roots"] = AsmrepJson::array();
    data["definitions"] = AsmrepJson::array();
    data["problems"] = AsmrepJson::array({Problem("read-error", "error", error)});
    return data;
}

// The files the report reads: the assembly's, or when it could not be
// read, the file given and those the finder found before it stopped.
std::vector<std::string> InputsOf(const ReportOptions& options, const AsmrepFinder& finder,
                                  const AsmrepAssembly& assembly)
{
    std::vector<std::string> inputs{options.m_file};
    if (!options.m_glb.empty()) {
        inputs.push_back(options.m_glb);
    }
    if (!options.m_mesh.empty()) {
        inputs.push_back(options.m_mesh);
    }
    if (assembly.m_exporter.Get() != nullptr) {
        for (const ZEMBStepAssemblyModel::File& file : assembly.Exporter()->Model().Files()) {
            inputs.push_back(file.m_path);
        }
    }
    for (const AsmrepFinder::Reference& reference : finder.References()) {
        if (!reference.m_found.empty()) {
            inputs.push_back(reference.m_found);
        }
    }
    return inputs;
}

// False, having said why, when writing `output` would replace one of the
// files read.
bool WritesNoInput(const char* what, const std::string& output, const std::vector<std::string>& inputs)
{
    const std::string input = AsmrepInputAt(output, inputs);
    if (input.empty()) {
        return true;
    }
    const std::string which = input == output ? std::string() : " (it is " + AsmrepShown(input) + ")";
    AsmrepError(output, "refusing to write the %s over a file the report reads%s", what, which.c_str());
    return false;
}

bool Write(const std::string& path, const std::string& text)
{
    std::string error;
    ZEMBStepRemoveLeftoverTemporaries(std::filesystem::path(path).parent_path().string());
    if (!ZEMBStepWriteFileAtomically(path, text, error)) {
        AsmrepError(error);
        return false;
    }
    return true;
}

// The HTML of the 3D view, the GLB given or made by a mesh run; false once
// it said why there is none.
bool ViewHtml(const ReportOptions& options, std::string& html)
{
    std::string glb;
    std::string error;
    if (!options.m_glb.empty()) {
        if (!AsmrepReadGlb(options.m_glb, glb, error)) {
            AsmrepError("--glb " + error);
            return false;
        }
    } else {
        std::vector<std::string> arguments = AsmrepFinderArguments(options.m_finder);
        if (!options.m_deflection.empty()) {
            arguments.insert(arguments.end(), {"--linear-deflection", options.m_deflection});
        }
        if (!AsmrepMeshForReport(AsmrepProgram(), options.m_file, arguments, glb, error)) {
            AsmrepError(options.m_file, "no 3D view: %s", error.c_str());
            return false;
        }
    }
    html = AsmrepReportViewHtml(glb);
    return true;
}

int RunReport(const ReportOptions& options)
{
    const bool view = options.m_view || !options.m_glb.empty();
    if (view && !AsmrepReportViewMissing().empty()) {
        AsmrepUsageError("asmrep report", AsmrepReportViewMissing());
        return kExitFailure;
    }
    if (!options.m_dot.empty() &&
        (options.m_dot == options.m_output || ZEMBStepSameFile(options.m_dot, options.m_output))) {
        AsmrepUsageError("asmrep report", "--dot " + options.m_dot + ": is the page's own file; choose another");
        return kExitUsage;
    }
    AsmrepOpened opened(options.m_finder);
    std::string error;
    const bool read = AsmrepOpenAssembly(options.m_file, opened, error);
    AsmrepMeshCounts mesh;
    const std::vector<std::string> inputs = InputsOf(options, opened.m_finder, opened.m_assembly);
    if (!WritesNoInput("page", options.m_output, inputs) ||
        (!options.m_dot.empty() && !WritesNoInput("graph", options.m_dot, inputs))) {
        return kExitFailure;
    }
    // The manifest is read before anything is written, so that a wrong one
    // leaves no page that looks complete.
    if (!options.m_mesh.empty() && !mesh.Read(options.m_mesh, error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    if (!read) {
        // A file that is there but cannot be read gets a page that says
        // why, for whoever opens it instead of reading the terminal; a name
        // that names no file gets none.
        AsmrepError(error);
        std::error_code status;
        if (std::filesystem::is_regular_file(options.m_file, status)) {
            Write(options.m_output, AsmrepReportPage(options.m_file, ErrorData(options, error)));
        }
        return kExitFailure;
    }
    AsmrepStructure structure;
    if (!AsmrepReadStructure(opened.m_finder, *opened.m_assembly.Exporter(), structure, error)) {
        AsmrepError(options.m_file, "%s", error.c_str());
        return kExitFailure;
    }
    if (!options.m_mesh.empty()) {
        const std::string other = mesh.OtherSource(options.m_file);
        if (!other.empty()) {
            AsmrepWarning(options.m_mesh, "%s", other.c_str());
        }
    }
    const AsmrepJson data =
        AssemblyData(options, opened.m_assembly, structure, options.m_mesh.empty() ? nullptr : &mesh);
    std::string viewHtml;
    if (view && !ViewHtml(options, viewHtml)) {
        return kExitFailure;
    }
    if (!Write(options.m_output, AsmrepReportPage(options.m_file, data, viewHtml))) {
        return kExitFailure;
    }
    if (!options.m_dot.empty() && !Write(options.m_dot, AsmrepDotGraph(structure, options.m_file))) {
        return kExitFailure;
    }
    const AsmrepJson& totals = data["totals"];
    AsmrepPrint("%s: %llu instances, %zu unique parts, %zu problem%s\n", AsmrepShown(options.m_output).c_str(),
                static_cast<unsigned long long>(totals["instances"].get<std::uint64_t>()),
                totals["unique_parts"].get<std::size_t>(), data["problems"].size(),
                data["problems"].size() == 1 ? "" : "s");
    std::fflush(stdout);
    // The page shows what was read; a script must still be able to tell
    // that the assembly is not complete.
    return AsmrepTellIncomplete(options.m_file, structure, "shown") ? kExitFailure : kExitOk;
}

} // namespace

void AsmrepAddReport(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<ReportOptions>();
    CLI::App* command = AsmrepAddCommand(
        asmrep, "report",
        "one self-contained HTML page of the assembly: the tree to fold and search, the bill of materials to "
        "sort with where each part is used, and the missing files, errors and warnings");
    command->add_option("FILE", options->m_file, "the STEP file to read")->required();
    command->add_option("-o,--output", options->m_output, "the HTML file to write")
        ->type_name("FILE")
        ->required()
        ->check(AsmrepNotEmpty());
    command
        ->add_option("--dot", options->m_dot,
                     "also the definition graph for Graphviz into this file, as info --format dot writes it")
        ->type_name("FILE")
        ->check(AsmrepNotEmpty());
    command->add_flag("--3d", options->m_view,
                      "also a 3D view of the assembly beside the tree, its GLB made by asmrep mesh and held in the "
                      "page");
    CLI::Option* glb = command
                           ->add_option("--glb", options->m_glb,
                                        "the 3D view of this GLB, written by asmrep mesh FILE OUT.glb, instead of "
                                        "meshing the assembly again (implies --3d)")
                           ->type_name("OUT.glb")
                           ->check(AsmrepNotEmpty());
    command
        ->add_option("--linear-deflection", options->m_deflection,
                     "for the 3D view's mesh, as asmrep mesh takes it: a larger value makes fewer triangles")
        ->type_name("D")
        ->needs(command->get_option("--3d"))
        ->excludes(glb);
    command
        ->add_option("--mesh", options->m_mesh,
                     "the manifest of a mesh run of FILE (OUT.mesh.json of asmrep mesh): the triangles each part "
                     "got, as a column of the bill of materials")
        ->type_name("MANIFEST")
        ->check(AsmrepNotEmpty());
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunReport(*options); });
}
