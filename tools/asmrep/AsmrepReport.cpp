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
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AsmrepFinder.h"
#include "AsmrepInfo.h"
#include "AsmrepJson.h"
#include "AsmrepOutputFolder.h"
#include "AsmrepReportPage.h"
#include "AsmrepStructure.h"
#include "ZEMBStepFiles.h"

#include <sys/stat.h>

namespace
{

struct ReportOptions {
    std::string m_file;
    std::string m_output;
    std::string m_dot;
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

AsmrepJson InstanceJson(const AsmrepStructure::Instance& instance)
{
    return AsmrepJson::array({instance.m_name, instance.m_id, instance.m_definition});
}

// The levels of the expanded tree, counted over the graph: each
// definition's levels below it once, in postorder, with a stack of its own.
int Depth(const AsmrepStructure& structure)
{
    const std::size_t count = structure.m_definitions.size();
    std::vector<int> below(count, 0);
    std::vector<char> state(count, 0); // 0 new, 1 on the stack, 2 done
    struct Frame {
        int m_definition;
        std::size_t m_next;
    };
    std::vector<Frame> stack;
    int depth = 0;
    for (const AsmrepStructure::Use& root : structure.m_rootUses) {
        if (state[static_cast<std::size_t>(root.m_definition)] == 0) {
            stack.push_back({root.m_definition, 0});
            state[static_cast<std::size_t>(root.m_definition)] = 1;
        }
        while (!stack.empty()) {
            Frame& top = stack.back();
            const AsmrepStructure::Definition& parent =
                structure.m_definitions[static_cast<std::size_t>(top.m_definition)];
            if (top.m_next < parent.m_uses.size()) {
                const int child = parent.m_uses[top.m_next++].m_definition;
                // The reader refuses cycles; one met here is not followed.
                if (state[static_cast<std::size_t>(child)] == 0) {
                    state[static_cast<std::size_t>(child)] = 1;
                    stack.push_back({child, 0});
                }
                continue;
            }
            int levels = 0;
            for (const AsmrepStructure::Use& use : parent.m_uses) {
                if (state[static_cast<std::size_t>(use.m_definition)] == 2) {
                    levels = std::max(levels, 1 + below[static_cast<std::size_t>(use.m_definition)]);
                }
            }
            below[static_cast<std::size_t>(top.m_definition)] = levels;
            state[static_cast<std::size_t>(top.m_definition)] = 2;
            stack.pop_back();
        }
        depth = std::max(depth, 1 + below[static_cast<std::size_t>(root.m_definition)]);
    }
    return depth;
}

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

AsmrepJson Problem(const char* kind, const char* severity, const std::string& message)
{
    return {{"kind", kind}, {"severity", severity}, {"message", message}};
}

// The page's data of an assembly that was read.
AsmrepJson AssemblyData(const ReportOptions& options, const AsmrepAssembly& assembly, const AsmrepStructure& structure,
                        const std::vector<AsmrepMissingFile>& missing)
{
    const ZEMBStepAssemblyModel& model = assembly.Exporter()->Model();
    AsmrepJson data;
    data["file"] = options.m_file;
    data["file_changed"] = ChangedAt(options.m_file);
    data["generated"] = MadeAt();
    data["unit"] = structure.m_unit;
    std::string encodings;
    std::set<std::string> seen;
    for (const ZEMBStepAssemblyModel::File& file : model.Files()) {
        if (!file.m_encoding.empty() && seen.insert(file.m_encoding).second) {
            encodings += (encodings.empty() ? "" : ", ") + file.m_encoding;
        }
    }
    data["encoding"] = encodings;

    std::uint64_t instances = 0;
    std::size_t parts = 0;
    for (const AsmrepStructure::Definition& definition : structure.m_definitions) {
        instances = SaturatingSum(instances, definition.m_quantity);
        parts += definition.m_subAssembly ? 0 : 1;
    }
    data["totals"] = {{"instances", instances},
                      {"unique_parts", parts},
                      {"sub_assemblies", structure.m_definitions.size() - parts},
                      {"definitions", structure.m_definitions.size()},
                      {"roots", model.Files()[0].m_structure->roots().size()},
                      {"depth", Depth(structure)},
                      {"files", model.Files().size()}};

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
        // AsmrepMissingFiles lists the model's missing references in order.
        const int modelIndex = model.Missing()[i].m_definition;
        AsmrepJson& uses = problem["definitions"] = AsmrepJson::array();
        for (std::size_t d = 0; d < structure.m_definitions.size(); ++d) {
            if (structure.m_definitions[d].m_modelIndex == modelIndex) {
                uses.push_back(d);
            }
        }
        problems.push_back(std::move(problem));
    }
    if (structure.m_overflow) {
        problems.push_back(Problem("quantity-overflow", "error",
                                   "a quantity exceeds " + std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                                       " and is shown as that"));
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
    if (model.LengthUnit().m_known == false) {
        problems.push_back(Problem("no-unit", "warning", "the file states no length unit"));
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
    std::fprintf(stderr, "asmrep: %s: refusing to write the %s over a file the report reads%s\n",
                 AsmrepShown(output).c_str(), what, which.c_str());
    return false;
}

bool Write(const std::string& path, const std::string& text)
{
    std::string error;
    if (!ZEMBStepWriteFileAtomically(path, text, error)) {
        std::fprintf(stderr, "asmrep: %s\n", AsmrepShown(error).c_str());
        return false;
    }
    return true;
}

int RunReport(const ReportOptions& options)
{
    if (!options.m_dot.empty() &&
        (options.m_dot == options.m_output || ZEMBStepSameFile(options.m_dot, options.m_output))) {
        std::fprintf(stderr, "asmrep report: --dot %s: is the page's own file; choose another\n",
                     AsmrepShown(options.m_dot).c_str());
        return kExitUsage;
    }
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    std::string error;
    const bool read = finder.Open(options.m_file, ZEMBStepModelOptions(), assembly, error);
    const std::vector<std::string> inputs = InputsOf(options, finder, assembly);
    if (!WritesNoInput("page", options.m_output, inputs) ||
        (!options.m_dot.empty() && !WritesNoInput("graph", options.m_dot, inputs))) {
        return kExitFailure;
    }
    if (!read) {
        // A file that is there but cannot be read gets a page that says
        // why, for whoever opens it instead of reading the terminal; a name
        // that names no file gets none.
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        std::error_code status;
        if (std::filesystem::is_regular_file(options.m_file, status)) {
            Write(options.m_output, AsmrepReportPage(options.m_file, ErrorData(options, error)));
        }
        return kExitFailure;
    }
    AsmrepStructure structure;
    AsmrepReadStructure(*assembly.Exporter(), structure);
    const std::vector<AsmrepMissingFile> missing = AsmrepMissingFiles(finder, *assembly.Exporter());
    const AsmrepJson data = AssemblyData(options, assembly, structure, missing);
    if (!Write(options.m_output, AsmrepReportPage(options.m_file, data))) {
        return kExitFailure;
    }
    if (!options.m_dot.empty()) {
        std::string dot;
        if (!AsmrepDotGraph(*assembly.Exporter(), options.m_file, dot, error)) {
            std::fprintf(stderr, "asmrep: %s: %s\n", AsmrepShown(options.m_file).c_str(), error.c_str());
            return kExitFailure;
        }
        if (!Write(options.m_dot, dot)) {
            return kExitFailure;
        }
    }
    const AsmrepJson& totals = data["totals"];
    std::printf("%s: %llu instances, %zu unique parts, %zu problem%s\n", AsmrepShown(options.m_output).c_str(),
                static_cast<unsigned long long>(totals["instances"].get<std::uint64_t>()),
                totals["unique_parts"].get<std::size_t>(), data["problems"].size(),
                data["problems"].size() == 1 ? "" : "s");
    std::fflush(stdout);
    // The page shows what was read; a script must still be able to tell
    // that the assembly is not complete.
    return AsmrepTellIncomplete(options.m_file, structure, missing, "shown") ? kExitFailure : kExitOk;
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
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunReport(*options); });
}
