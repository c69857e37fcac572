// asmrep bom: the bill of materials as a table for spreadsheets and ERP
// imports (CSV, TSV, JSON or Markdown), flat or by levels, read from the
// definition graph so that shared sub-assemblies are counted, not walked.
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AsmrepFinder.h"
#include "AsmrepJson.h"
#include "AsmrepStructure.h"

namespace
{

// Every part is counted in pieces.
const char* const kUnitOfMeasure = "EA";

enum class Column { Level, Qualifier, Name, Quantity, Unit, File };

struct ColumnName {
    Column m_column;
    const char* m_name;
};

const ColumnName kColumns[] = {{Column::Level, "level"}, {Column::Qualifier, "qualifier"},
                               {Column::Name, "name"},   {Column::Quantity, "quantity"},
                               {Column::Unit, "unit"},   {Column::File, "file"}};

const char* NameOf(Column column)
{
    for (const ColumnName& known : kColumns) {
        if (known.m_column == column) {
            return known.m_name;
        }
    }
    return "";
}

struct BomOptions {
    std::string m_file;
    std::string m_format = "csv";
    bool m_json = false;
    bool m_levels = false;
    std::string m_columns;
    AsmrepFinderSettings m_finder;
};

// A row of the table: a definition with its level and quantity (in the
// whole assembly, or per parent by levels).
struct Row {
    int m_level = 0;
    const AsmrepStructure::Definition* m_definition = nullptr;
    std::uint64_t m_quantity = 0;
};

std::vector<Row> FlatRows(const AsmrepStructure& structure)
{
    std::vector<Row> rows;
    for (const AsmrepStructure::Definition& definition : structure.m_definitions) {
        if (!definition.m_subAssembly) {
            rows.push_back({1, &definition, definition.m_quantity});
        }
    }
    return rows;
}

// Depth first from the root: under each parent one row per distinct child
// definition with the count per parent. A sub-assembly used in several
// places lists its contents at the first; each parent's rows thus appear
// once, which is what a multi-level import needs, and the table stays as
// large as the graph rather than the expanded tree.
std::vector<Row> LevelRows(const AsmrepStructure& structure)
{
    std::vector<Row> rows;
    std::vector<bool> listed(structure.m_definitions.size(), false);
    struct Frame {
        const std::vector<AsmrepStructure::Use>* m_uses;
        std::size_t m_next;
        int m_level;
    };
    std::vector<Frame> stack{{&structure.m_rootUses, 0, 1}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.m_next >= top.m_uses->size()) {
            stack.pop_back();
            continue;
        }
        const AsmrepStructure::Use& use = (*top.m_uses)[top.m_next++];
        const AsmrepStructure::Definition& definition =
            structure.m_definitions[static_cast<std::size_t>(use.m_definition)];
        const int level = top.m_level;
        rows.push_back({level, &definition, use.m_count});
        if (definition.m_subAssembly && !listed[static_cast<std::size_t>(use.m_definition)]) {
            listed[static_cast<std::size_t>(use.m_definition)] = true;
            stack.push_back({&definition.m_uses, 0, level + 1});
        }
    }
    return rows;
}

std::string Cell(const Row& row, Column column)
{
    switch (column) {
    case Column::Level: return std::to_string(row.m_level);
    case Column::Qualifier: return row.m_definition->m_qualifier;
    case Column::Name: return row.m_definition->m_name;
    case Column::Quantity: return std::to_string(row.m_quantity);
    case Column::Unit: return kUnitOfMeasure;
    case Column::File: return row.m_definition->m_file;
    }
    return std::string();
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled; so is one with blanks at either end, which some readers
// trim otherwise.
std::string CsvField(const std::string& text)
{
    bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
    for (char c : text) {
        quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
    }
    if (!quote) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// A TSV field holds no tab or line break; they and the backslash are
// written as \t, \n, \r and \\.
std::string TsvField(const std::string& text)
{
    std::string field;
    for (char c : text) {
        switch (c) {
        case '\t': field += "\\t"; break;
        case '\n': field += "\\n"; break;
        case '\r': field += "\\r"; break;
        case '\\': field += "\\\\"; break;
        default: field += c;
        }
    }
    return field;
}

std::string MarkdownField(const std::string& text)
{
    std::string field;
    for (char c : AsmrepShown(text)) {
        if (c == '|' || c == '\\' || c == '`' || c == '*' || c == '_' || c == '[' || c == ']' || c == '<') {
            field += '\\';
        }
        field += c;
    }
    return field;
}

// NUL and the other control characters are escaped as in every text
// output of asmrep; tabs and line breaks are left to the format's own rule.
std::string Printable(const std::string& text)
{
    std::string kept;
    std::string run;
    auto flush = [&]() {
        kept += AsmrepShown(run);
        run.clear();
    };
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            flush();
            kept += c;
        } else {
            run += c;
        }
    }
    flush();
    return kept;
}

bool ReadColumns(const BomOptions& options, std::vector<Column>& columns, std::string& error)
{
    columns.clear();
    if (options.m_columns.empty()) {
        for (const ColumnName& known : kColumns) {
            if (known.m_column != Column::Level || options.m_levels) {
                columns.push_back(known.m_column);
            }
        }
        return true;
    }
    std::size_t start = 0;
    while (start <= options.m_columns.size()) {
        std::size_t end = options.m_columns.find(',', start);
        if (end == std::string::npos) {
            end = options.m_columns.size();
        }
        const std::string name = options.m_columns.substr(start, end - start);
        bool found = false;
        for (const ColumnName& known : kColumns) {
            if (name == known.m_name) {
                columns.push_back(known.m_column);
                found = true;
            }
        }
        if (!found) {
            error = "unknown column '" + name + "' in --columns (level, qualifier, name, quantity, unit, file)";
            return false;
        }
        if (name == "level" && !options.m_levels) {
            error = "--columns level needs --levels";
            return false;
        }
        start = end + 1;
    }
    return true;
}

void WriteTable(const std::string& format, const std::vector<Column>& columns, const std::vector<Row>& rows)
{
    std::string out;
    const bool csv = format == "csv";
    const bool tsv = format == "tsv";
    const char* separator = csv ? "," : tsv ? "\t" : " | ";
    const char* end = csv ? "\r\n" : format == "markdown" ? " |\n" : "\n";
    auto field = [&](const std::string& text) {
        return csv ? CsvField(Printable(text)) : tsv ? TsvField(Printable(text)) : MarkdownField(text);
    };
    auto line = [&](const std::vector<std::string>& cells) {
        if (format == "markdown") {
            out += "| ";
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            out += (i == 0 ? "" : separator) + field(cells[i]);
        }
        out += end;
    };
    std::vector<std::string> cells;
    for (Column column : columns) {
        cells.push_back(NameOf(column));
    }
    line(cells);
    if (format == "markdown") {
        out += "|";
        for (Column column : columns) {
            out += column == Column::Quantity || column == Column::Level ? " ---: |" : " --- |";
        }
        out += "\n";
    }
    for (const Row& row : rows) {
        cells.clear();
        for (Column column : columns) {
            std::string cell = Cell(row, column);
            // The indent shows the levels to a reader of the page.
            if (format == "markdown" && column == Column::Name && row.m_level > 1) {
                std::string indent;
                for (int i = 1; i < row.m_level; ++i) {
                    indent += "\xC2\xA0\xC2\xA0"; // no-break spaces: a table cell keeps them
                }
                cell = indent + cell;
                cells.push_back(cell);
                continue;
            }
            cells.push_back(cell);
        }
        line(cells);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void WriteJson(const BomOptions& options, const AsmrepStructure& structure, const std::vector<Column>& columns,
               const std::vector<Row>& rows, const std::vector<AsmrepMissingFile>& missingFiles)
{
    AsmrepJson out;
    out["file"] = options.m_file;
    out["levels"] = options.m_levels;
    AsmrepJson& list = out["rows"] = AsmrepJson::array();
    for (const Row& row : rows) {
        AsmrepJson& item = list.emplace_back(AsmrepJson::object());
        for (Column column : columns) {
            switch (column) {
            case Column::Level: item["level"] = row.m_level; break;
            case Column::Quantity: item["quantity"] = row.m_quantity; break;
            default: item[NameOf(column)] = Cell(row, column);
            }
        }
        item["kind"] = row.m_definition->m_subAssembly ? "sub-assembly" : "part";
        if (!row.m_definition->m_ownBodyOf.empty()) {
            item["own_body_of"] = row.m_definition->m_ownBodyOf;
        }
    }
    out["length_unit"] = structure.m_unit;
    AsmrepJson& missing = out["missing"] = AsmrepJson::array();
    for (const AsmrepMissingFile& file : missingFiles) {
        missing.push_back(
            {{"stored", file.m_stored}, {"referenced_by", file.m_referencedBy}, {"looked_for", file.m_tried}});
    }
    std::printf("%s\n", AsmrepJsonText(out).c_str());
}

int RunBom(const BomOptions& options)
{
    const std::string format = options.m_json ? std::string("json") : options.m_format;
    std::vector<Column> columns;
    std::string error;
    if (!ReadColumns(options, columns, error)) {
        std::fprintf(stderr, "asmrep bom: %s\n", error.c_str());
        return kExitUsage;
    }
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    if (!finder.Open(options.m_file, ZEMBStepModelOptions(), assembly, error)) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitFailure;
    }
    AsmrepStructure structure;
    AsmrepReadStructure(*assembly.Exporter(), structure);
    const std::vector<Row> rows = options.m_levels ? LevelRows(structure) : FlatRows(structure);
    const std::vector<AsmrepMissingFile> missing = AsmrepMissingFiles(finder, *assembly.Exporter());
    if (format == "json") {
        WriteJson(options, structure, columns, rows, missing);
    } else {
        WriteTable(format, columns, rows);
    }
    std::fflush(stdout);
    // The table holds what was read; a script must still be able to tell
    // that the assembly is not complete.
    return AsmrepTellIncomplete(options.m_file, structure, missing, "shown") ? kExitFailure : kExitOk;
}

} // namespace

void AsmrepAddBom(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<BomOptions>();
    CLI::App* command = AsmrepAddCommand(asmrep, "bom", "the bill of materials as a table: CSV, TSV, JSON or Markdown");
    command->add_option("FILE", options->m_file, "the STEP file to read")->required();
    CLI::Option* format =
        command->add_option("--format", options->m_format, "csv (RFC 4180, the default), tsv, json or markdown")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"csv", "tsv", "json", "markdown"}));
    command->add_flag("--json", options->m_json, "the same as --format json")->excludes(format);
    command->add_flag("--levels", options->m_levels,
                      "by levels: under each parent one row per definition it uses, with the quantity per parent");
    command
        ->add_option("--columns", options->m_columns,
                     "the columns, in this order, from level, qualifier, name, quantity, unit, file "
                     "(default: all; level only with --levels)")
        ->type_name("LIST")
        ->check(AsmrepNotEmpty());
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunBom(*options); });
}
