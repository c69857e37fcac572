#include "AsmrepBomTable.h"

#include <cstdint>

#include "AsmrepJson.h"

namespace
{

// Every part is counted in pieces.
const char* const kUnitOfMeasure = "EA";

using Column = AsmrepBomColumn;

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

std::string Table(const std::string& format, const std::vector<Column>& columns, const std::vector<Row>& rows)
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
    return out;
}

std::string Json(const std::string& file, bool levels, const AsmrepStructure& structure,
                 const std::vector<Column>& columns, const std::vector<Row>& rows)
{
    AsmrepJson out;
    out["file"] = file;
    out["levels"] = levels;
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
    for (const AsmrepMissingFile& reference : structure.m_missing) {
        missing.push_back({{"stored", reference.m_stored},
                           {"referenced_by", reference.m_referencedBy},
                           {"looked_for", reference.m_tried}});
    }
    return AsmrepJsonText(out) + "\n";
}

} // namespace

bool AsmrepBomColumns(const AsmrepBomSettings& options, std::vector<AsmrepBomColumn>& columns, std::string& error)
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

std::string AsmrepBomTable(const AsmrepStructure& structure, const std::string& file, const AsmrepBomSettings& settings,
                           const std::vector<AsmrepBomColumn>& columns)
{
    const std::vector<Row> rows = settings.m_levels ? LevelRows(structure) : FlatRows(structure);
    return settings.m_format == "json" ? Json(file, settings.m_levels, structure, columns, rows)
                                       : Table(settings.m_format, columns, rows);
}
