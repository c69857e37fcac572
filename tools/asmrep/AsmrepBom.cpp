// asmrep bom: the bill of materials of each file as a table (AsmrepBomTable):
// over several files one table with the file in a first column, or JSON
// Lines.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Asmrep.h"
#include "AsmrepFileList.h"
#include "AsmrepMessages.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepIdentical.h"

namespace
{

struct BomOptions {
    AsmrepFileArguments m_files;
    bool m_json = false;
    double m_tolerance = kAsmrepIdenticalTolerance;
    AsmrepBomSettings m_table;
    AsmrepFinderSettings m_finder;
};

// One file's table; over several files (not JSON) with the file as its
// first column and the header line in the first file's table only.
int BomFile(const BomOptions& options, const AsmrepBomSettings& table, const std::vector<AsmrepBomColumn>& columns,
            AsmrepFileTurn& turn)
{
    AsmrepStructure structure;
    std::string error;
    if (!AsmrepReadFileIdentical(turn.File(), options.m_finder, table.m_identical ? options.m_tolerance : 0, structure,
                                 error)) {
        return turn.Fail(error);
    }
    AsmrepBomSettings own = table;
    own.m_assemblyColumn = turn.Several() && table.m_format != "json";
    own.m_header = turn.Begin();
    const std::string text = AsmrepBomTable(structure, turn.File(), own, columns);
    AsmrepPrintText(text);
    std::fflush(stdout);
    // The table holds what was read; a script must still be able to tell
    // that the assembly is not complete or not counted exactly.
    return AsmrepTellIncomplete(turn.File(), structure, "shown") ? kExitFailure : kExitOk;
}

int RunBom(const BomOptions& options)
{
    AsmrepBomSettings table = options.m_table;
    if (options.m_json) {
        table.m_format = "json";
    }
    std::vector<AsmrepBomColumn> columns;
    std::string error;
    if (!AsmrepBomColumns(table, columns, error)) {
        AsmrepUsageError("asmrep bom", error);
        return kExitUsage;
    }
    const AsmrepFraming framing = table.m_format == "json" ? AsmrepFraming::kJsonLines : AsmrepFraming::kNone;
    return AsmrepForEachFile("bom", options.m_files, framing,
                             [&](AsmrepFileTurn& turn) { return BomFile(options, table, columns, turn); });
}

} // namespace

void AsmrepAddBom(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<BomOptions>();
    CLI::App* command = AsmrepAddCommand(asmrep, "bom", "the bill of materials as a table: CSV, TSV, JSON or Markdown");
    AsmrepAddFileArguments(*command, options->m_files);
    CLI::Option* format =
        command
            ->add_option(
                "--format", options->m_table.m_format,
                "csv (RFC 4180, the default), tsv, json or markdown; over several files one table with the file as its "
                "first column, assembly, or for json one line per file (JSON Lines)")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"csv", "tsv", "json", "markdown"}));
    command->add_flag("--json", options->m_json, "the same as --format json")->excludes(format);
    CLI::Option* levels =
        command->add_flag("--levels", options->m_table.m_levels,
                          "by levels: under each parent one row per definition it uses, with the quantity per parent");
    CLI::Option* identical =
        command
            ->add_flag("--identical", options->m_table.m_identical,
                       "one row per geometry: parts whose geometry is the same (names, ids, colours left out, "
                       "numbers within --tolerance) counted together, the others named in the identical column")
            ->excludes(levels);
    AsmrepAddIdenticalTolerance(*command, identical, options->m_tolerance);
    command
        ->add_option("--columns", options->m_table.m_columns,
                     "the columns, in this order, from level, item, parent, qualifier, name, quantity, unit, "
                     "file, identical, description, revision, category, material, density, volume, area, centroid, "
                     "mass (default: level to file, and identical with --identical; level, item and parent only "
                     "with --levels, identical only with --identical)")
        ->type_name("LIST")
        ->check(AsmrepNotEmpty());
    command->add_flag("--files-as-found", options->m_table.m_filesAsFound,
                      "the file column as each file was found, instead of relative to the assembly's folder");
    command->add_flag("--excel", options->m_table.m_excel,
                      "for a spreadsheet (csv, tsv): a UTF-8 byte-order mark first, and text cells that would run "
                      "as a formula kept as text");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunBom(*options); });
}
