// asmrep diff: what changed between two revisions of an assembly, as text
// for people (grouped by kind, with counts) or JSON for scripts. Both files
// are read through the same finder options; the comparison works on their
// definition graphs (AsmrepStructureDiff). Like diff(1): exit 0 when equal,
// 1 when different, 2 when a file could not be read whole.
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Asmrep.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepDiffOutput.h"
#include "AsmrepMessages.h"

namespace
{

// 0 and 1 say equal or different, so trouble takes the status a usage
// error has, as diff(1) and cmp(1) do.
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

const char* const kDiffFooter =
    "exit status: 0 the assemblies are equal, 1 they differ, 2 trouble (a file is malformed or missing, a "
    "referenced file is missing, a usage error)";

// CLI11 writes these fields during the parse, and the values here stand for options not given. An
// empty m_only means the full comparison.
struct DiffOptions {
    std::string m_a;
    std::string m_b;
    bool m_json = false;
    std::string m_only;
    double m_tolerance = 0.001;
    AsmrepFinderSettings m_finder;
};

// One side of the comparison, read.
struct Side {
    const std::string* m_path = nullptr;
    AsmrepStructure m_structure;
};

bool Read(const DiffOptions& options, const std::string& path, Side& side)
{
    side.m_path = &path;
    std::string error;
    if (!AsmrepReadFile(path, options.m_finder, side.m_structure, error)) {
        AsmrepError(error);
        return false;
    }
    AsmrepMarkWrittenBodies(side.m_structure);
    return true;
}

int RunDiff(const DiffOptions& options)
{
    Side a;
    Side b;
    if (!Read(options, options.m_a, a) || !Read(options, options.m_b, b)) {
        return kExitTrouble;
    }
    AsmrepDiffSettings settings;
    settings.m_toleranceMm = options.m_tolerance;
    settings.m_onlyBom = options.m_only == "bom";
    AsmrepStructureDiff diff;
    AsmrepCompareStructures(a.m_structure, b.m_structure, settings, diff);
    if (options.m_json) {
        const AsmrepJson out = AsmrepDiffJson(options.m_a, a.m_structure, options.m_b, b.m_structure, settings, diff);
        AsmrepPrint("%s\n", AsmrepJsonText(out).c_str());
    } else if (diff.Differences() > 0) {
        const std::string text =
            AsmrepDiffText(options.m_a, a.m_structure, options.m_b, b.m_structure, diff, options.m_tolerance);
        AsmrepPrintText(text);
    }
    std::fflush(stdout);
    // What was read is compared all the same; the status says that it was
    // not all there.
    bool trouble = false;
    for (const Side* side : {&a, &b}) {
        trouble = AsmrepTellIncomplete(*side->m_path, side->m_structure, "compared") || trouble;
    }
    if (trouble) {
        return kExitTrouble;
    }
    return diff.Differences() == 0 ? kExitOk : kExitDifferent;
}

} // namespace

void AsmrepAddDiff(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<DiffOptions>();
    CLI::App* command = AsmrepAddCommand(
        asmrep, "diff",
        "what changed between two revisions of an assembly: definitions added, removed and renamed, quantities, "
        "contents of sub-assemblies, moved components and files referenced from another place");
    command->footer(kDiffFooter);
    command->add_option("A", options->m_a, "the earlier revision")->required();
    command->add_option("B", options->m_b, "the later revision")->required();
    command->add_flag("--json", options->m_json, "the differences as one JSON object on standard output");
    command
        ->add_option("--only", options->m_only,
                     "bom: compare only the bills of materials (parts added, removed, renamed, quantities)")
        ->type_name("WHAT")
        ->check(CLI::IsMember({"bom"}));
    command
        ->add_option("--tolerance", options->m_tolerance,
                     "how far a component may move, in millimetres, before it counts as moved (default 0.001); "
                     "files in other units are compared in millimetres")
        ->type_name("MM")
        ->check(AsmrepNumberIn("a length in millimetres", 0, 1e9));
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunDiff(*options); });
}
