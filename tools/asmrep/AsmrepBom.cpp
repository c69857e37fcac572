// asmrep bom: the bill of materials of one file as a table (AsmrepBomTable).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Asmrep.h"
#include "AsmrepFinderOptions.h"

namespace
{

struct BomOptions {
    std::string m_file;
    bool m_json = false;
    AsmrepBomSettings m_table;
    AsmrepFinderSettings m_finder;
};

int RunBom(const BomOptions& options)
{
    AsmrepBomSettings table = options.m_table;
    if (options.m_json) {
        table.m_format = "json";
    }
    std::vector<AsmrepBomColumn> columns;
    std::string error;
    if (!AsmrepBomColumns(table, columns, error)) {
        std::fprintf(stderr, "asmrep bom: %s\n", error.c_str());
        return kExitUsage;
    }
    AsmrepStructure structure;
    if (!AsmrepReadFile(options.m_file, options.m_finder, structure, error)) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitFailure;
    }
    const std::string text = AsmrepBomTable(structure, options.m_file, table, columns);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // The table holds what was read; a script must still be able to tell
    // that the assembly is not complete or not counted exactly.
    return AsmrepTellIncomplete(options.m_file, structure, "shown") ? kExitFailure : kExitOk;
}

} // namespace

void AsmrepAddBom(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<BomOptions>();
    CLI::App* command = AsmrepAddCommand(asmrep, "bom", "the bill of materials as a table: CSV, TSV, JSON or Markdown");
    command->add_option("FILE", options->m_file, "the STEP file to read")->required();
    CLI::Option* format =
        command->add_option("--format", options->m_table.m_format, "csv (RFC 4180, the default), tsv, json or markdown")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"csv", "tsv", "json", "markdown"}));
    command->add_flag("--json", options->m_json, "the same as --format json")->excludes(format);
    command->add_flag("--levels", options->m_table.m_levels,
                      "by levels: under each parent one row per definition it uses, with the quantity per parent");
    command
        ->add_option("--columns", options->m_table.m_columns,
                     "the columns, in this order, from level, item, parent, qualifier, name, quantity, unit, "
                     "file, description, revision, category, material, density, volume, area, centroid, mass "
                     "(default: level to file; level, item and parent only with --levels)")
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
