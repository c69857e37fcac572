// The bill of materials of an assembly as a table for spreadsheets and ERP
// imports (CSV, TSV, JSON or Markdown), flat or by levels, rendered from
// its structure so that shared sub-assemblies are counted, not walked.
// asmrep bom writes it; the tests call it in-process.
#pragma once

#include <string>
#include <vector>

#include "AsmrepStructure.h"

enum class AsmrepBomColumn {
    Level,
    Item,
    Parent,
    Qualifier,
    Name,
    Quantity,
    Unit,
    File,
    // The other parts of the row's geometry; only with --identical.
    Identical,
    // What the file states of each definition; only when asked for.
    Description,
    Revision,
    Category,
    Material,
    Density,
    Volume,
    Area,
    Centroid,
    Mass,
};

struct AsmrepBomSettings {
    std::string m_format = "csv"; // csv, tsv, json or markdown
    // Under each parent one row per definition it uses, with the quantity
    // per parent; else one row per part with its quantity in the assembly.
    bool m_levels = false;
    // ","-separated column names in their order; "" for the structure's
    // columns (level, item and parent only by levels, identical only with
    // m_identical).
    std::string m_columns;
    // The file column as the finder found each file; else relative to the
    // folder of the assembly.
    bool m_filesAsFound = false;
    // For a spreadsheet: a UTF-8 byte-order mark first, and a text cell that
    // it would run as a formula turned into text (csv and tsv only).
    bool m_excel = false;
    // For a table over several files (not JSON): the file as a first
    // column, `assembly`, and the header line only in the first file's
    // table, so that the tables join into one.
    bool m_assemblyColumn = false;
    bool m_header = true;
    // One row per geometry: the parts AsmrepFindIdentical() found of the
    // same geometry as the row's (flat only) counted in its quantity and
    // named in its identical column.
    bool m_identical = false;
};

// The columns `settings` asks for. False with a message in `error` for an
// unknown column, level, item or parent without levels, identical without
// --identical, or --excel with a format that is no spreadsheet's.
bool AsmrepBomColumns(const AsmrepBomSettings& settings, std::vector<AsmrepBomColumn>& columns, std::string& error);

// The table of `structure`, read from `file` (which the JSON names), with
// `columns`.
std::string AsmrepBomTable(const AsmrepStructure& structure, const std::string& file, const AsmrepBomSettings& settings,
                           const std::vector<AsmrepBomColumn>& columns);
