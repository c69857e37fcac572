// The bill of materials of an assembly as a table for spreadsheets and ERP
// imports (CSV, TSV, JSON or Markdown), flat or by levels, rendered from
// its structure so that shared sub-assemblies are counted, not walked.
// asmrep bom writes it; the tests call it in-process.
#pragma once

#include <string>
#include <vector>

#include "AsmrepStructure.h"

enum class AsmrepBomColumn { Level, Qualifier, Name, Quantity, Unit, File };

struct AsmrepBomSettings {
    std::string m_format = "csv"; // csv, tsv, json or markdown
    // Under each parent one row per definition it uses, with the quantity
    // per parent; else one row per part with its quantity in the assembly.
    bool m_levels = false;
    // ","-separated column names in their order; "" for all (level only by
    // levels).
    std::string m_columns;
};

// The columns `settings` asks for. False with a message in `error` for an
// unknown column, or level without levels.
bool AsmrepBomColumns(const AsmrepBomSettings& settings, std::vector<AsmrepBomColumn>& columns, std::string& error);

// The table of `structure`, read from `file` (which the JSON names), with
// `columns`.
std::string AsmrepBomTable(const AsmrepStructure& structure, const std::string& file, const AsmrepBomSettings& settings,
                           const std::vector<AsmrepBomColumn>& columns);
