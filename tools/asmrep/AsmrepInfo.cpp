// asmrep info: the assembly tree, the bill of materials and the totals of
// each file, as text, JSON or the definition graph for Graphviz; each a
// rendering of the structure the library reads.
#include <cstdio>
#include <memory>
#include <string>

#include "Asmrep.h"
#include "AsmrepDotGraph.h"
#include "AsmrepFileList.h"
#include "AsmrepInfoOutput.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepIdentical.h"
#include "AsmrepMeshCounts.h"
#include "AsmrepMessages.h"

namespace
{

struct InfoOptions {
    AsmrepFileArguments m_files;
    bool m_json = false;
    std::string m_format = "text";
    bool m_noTree = false;
    bool m_expand = false;
    bool m_identical = false;
    double m_tolerance = kAsmrepIdenticalTolerance;
    AsmrepFinderSettings m_finder;
    std::string m_mesh;
    AsmrepMeshCounts m_meshCounts;
};

bool Json(const InfoOptions& options)
{
    return options.m_json || options.m_format == "json";
}

int InfoFile(const InfoOptions& options, AsmrepFileTurn& turn)
{
    const std::string& path = turn.File();
    std::string error;
    AsmrepOpened opened(options.m_finder);
    if (!AsmrepOpenAssembly(path, opened, error)) {
        return turn.Fail(error);
    }
    AsmrepStructure structure;
    if (!AsmrepReadStructure(opened.m_finder, *opened.m_assembly.Exporter(), structure, error)) {
        return turn.Fail(path + ": " + error);
    }
    if (options.m_identical) {
        AsmrepFindIdentical(opened, structure, options.m_tolerance);
    }
    AsmrepInfoSettings settings;
    settings.m_tree = !options.m_noTree;
    settings.m_expand = options.m_expand;
    if (!options.m_mesh.empty()) {
        settings.m_mesh = &options.m_meshCounts;
        const std::string other = options.m_meshCounts.OtherSource(path);
        if (!other.empty()) {
            AsmrepWarning(options.m_mesh, "%s", other.c_str());
        }
    }
    std::string text;
    if (options.m_format == "dot") {
        text = AsmrepDotGraph(structure, path);
    } else if (Json(options)) {
        // The object is written as it is made; the file's frame, if any,
        // goes first.
        const auto write = [&turn](const std::string& piece) {
            turn.Begin();
            AsmrepPrintText(piece);
        };
        if (!AsmrepInfoJson(structure, path, settings, write, error)) {
            return turn.Fail(path + ": " + error);
        }
        text = "\n";
    } else {
        text = AsmrepInfoText(structure, path, settings);
    }
    turn.Begin();
    AsmrepPrintText(text);
    std::fflush(stdout);
    // What was written is still worth having, but the assembly is not
    // complete or not counted exactly, which a script must be able to tell.
    return AsmrepTellIncomplete(path, structure, "shown") ? kExitFailure : kExitOk;
}

// Over several files: the text of each under a line naming it, JSON Lines,
// or the graphs one after another (each names its file, and Graphviz reads
// such a sequence).
int RunInfo(InfoOptions& options)
{
    std::string error;
    if (!options.m_mesh.empty() && !options.m_meshCounts.Read(options.m_mesh, error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    const AsmrepFraming framing = options.m_format == "dot" ? AsmrepFraming::kNone
                                  : Json(options)           ? AsmrepFraming::kJsonLines
                                                            : AsmrepFraming::kHeaders;
    return AsmrepForEachFile("info", options.m_files, framing,
                             [&options](AsmrepFileTurn& turn) { return InfoFile(options, turn); });
}

} // namespace

void AsmrepAddInfo(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = AsmrepAddCommand(asmrep, "info", "the assembly tree, the bill of materials and the totals");
    AsmrepAddFileArguments(*command, options->m_files);
    CLI::Option* json = command->add_flag(
        "--json", options->m_json,
        "all of it as one JSON object on standard output; over several files one line each (JSON Lines)");
    command
        ->add_option("--format", options->m_format,
                     "text (the default), json (as --json) or dot: the definition graph for Graphviz, a node per "
                     "definition and an edge per parent and child with its number of instances")
        ->type_name("text|json|dot")
        ->check(CLI::Validator(
            [](std::string& name) {
                return name == "text" || name == "json" || name == "dot"
                           ? std::string()
                           : "unknown --format '" + name + "' (text, json or dot)";
            },
            ""))
        ->excludes(json);
    command->add_flag("--no-tree", options->m_noTree, "leave out the tree");
    command->add_flag("--expand", options->m_expand,
                      "the whole tree however large (beyond 10,000 lines a shared sub-assembly's contents are "
                      "shown at its first place only)");
    CLI::Option* identical = command->add_flag(
        "--identical", options->m_identical,
        "compare the parts' geometry: the JSON bill of materials names the part each copy is identical to, the "
        "totals count the parts by geometry");
    AsmrepAddIdenticalTolerance(*command, identical, options->m_tolerance);
    command
        ->add_option("--mesh", options->m_mesh,
                     "the manifest of a mesh run of FILE (OUT.mesh.json of asmrep mesh): the triangles each part "
                     "got, on its bill-of-materials line and in the totals")
        ->type_name("MANIFEST")
        ->check(AsmrepNotEmpty());
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunInfo(*options); });
}
