#include "AsmrepBomTable.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "AsmrepJson.h"
#include "AsmrepSaturatingCount.h"

namespace
{

// Every part is counted in pieces.
const char* const kUnitOfMeasure = "EA";

using Column = AsmrepBomColumn;

struct ColumnName {
    Column m_column;
    const char* m_name;   // as --columns names it
    const char* m_header; // as the table heads it: with the unit its values are in
    bool m_structure;     // one of the columns shown when none are asked for
    bool m_levelsOnly;
    bool m_number;        // a number the table writes itself: never a formula
    bool m_identicalOnly; // shown and allowed only with --identical
};

const ColumnName kColumns[] = {
    {Column::Level, "level", "level", true, true, true, false},
    {Column::Item, "item", "item", true, true, false, false},
    {Column::Parent, "parent", "parent", true, true, false, false},
    {Column::Qualifier, "qualifier", "qualifier", true, false, false, false},
    {Column::Name, "name", "name", true, false, false, false},
    {Column::Quantity, "quantity", "quantity", true, false, true, false},
    {Column::Unit, "unit", "unit", true, false, false, false},
    {Column::File, "file", "file", true, false, false, false},
    {Column::Identical, "identical", "identical", true, false, false, true},
    {Column::Description, "description", "description", false, false, false, false},
    {Column::Revision, "revision", "revision", false, false, false, false},
    {Column::Category, "category", "category", false, false, false, false},
    {Column::Material, "material", "material", false, false, false, false},
    {Column::Density, "density", "density_kg_m3", false, false, true, false},
    {Column::Volume, "volume", "volume_mm3", false, false, true, false},
    {Column::Area, "area", "area_mm2", false, false, true, false},
    {Column::Centroid, "centroid", "centroid_mm", false, false, false, false},
    {Column::Mass, "mass", "mass_kg", false, false, true, false},
};

const ColumnName& Known(Column column)
{
    for (const ColumnName& known : kColumns) {
        if (known.m_column == column) {
            return known;
        }
    }
    return kColumns[0];
}

const char* HeaderOf(Column column)
{
    return Known(column).m_header;
}

// A row of the table: a definition with its level and quantity (in the
// whole assembly, or per parent by levels), and by levels its parent and
// its position under the root ("1.2.3").
struct Row {
    int m_level = 0;
    const AsmrepStructure::Definition* m_definition = nullptr;
    std::uint64_t m_quantity = 0;
    const AsmrepStructure::Definition* m_parent = nullptr; // nullptr at the top
    std::string m_item;
    // With --identical: the other definitions of the row's geometry.
    std::vector<const AsmrepStructure::Definition*> m_copies;
};

// One row per geometry: each part that is the first of its geometry (or
// was not compared) with the others' quantities added to its own.
std::vector<Row> IdenticalRows(const AsmrepStructure& structure)
{
    std::vector<Row> rows;
    std::vector<std::size_t> rowOf(structure.m_definitions.size(), 0);
    for (std::size_t k = 0; k < structure.m_definitions.size(); ++k) {
        const AsmrepStructure::Definition& definition = structure.m_definitions[k];
        if (definition.m_subAssembly) {
            continue;
        }
        const int first = definition.m_identicalTo;
        if (first < 0 || static_cast<std::size_t>(first) == k) {
            rowOf[k] = rows.size();
            rows.push_back({1, &definition, definition.m_quantity, nullptr, std::string(), {}});
            continue;
        }
        Row& row = rows[rowOf[static_cast<std::size_t>(first)]];
        bool saturated = false;
        row.m_quantity = AsmrepMultiplyAdd(row.m_quantity, definition.m_quantity, 1, saturated);
        row.m_copies.push_back(&definition);
    }
    return rows;
}

std::vector<Row> FlatRows(const AsmrepStructure& structure)
{
    std::vector<Row> rows;
    for (const AsmrepStructure::Definition& definition : structure.m_definitions) {
        if (!definition.m_subAssembly) {
            rows.push_back({1, &definition, definition.m_quantity, nullptr, std::string(), {}});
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
        const AsmrepStructure::Definition* m_parent;
        std::string m_item;
    };
    const AsmrepStructure::Definition* root = structure.m_hasRoot ? &structure.m_root : nullptr;
    std::vector<Frame> stack{{&structure.m_rootUses, 0, 1, root, std::string()}};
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
        std::string item = top.m_item + (top.m_item.empty() ? "" : ".") + std::to_string(top.m_next);
        rows.push_back({level, &definition, use.m_count, top.m_parent, item, {}});
        if (definition.m_subAssembly && !listed[static_cast<std::size_t>(use.m_definition)]) {
            listed[static_cast<std::size_t>(use.m_definition)] = true;
            // `top` is not used after this.
            stack.push_back({&definition.m_uses, 0, level + 1, &definition, std::move(item)});
        }
    }
    return rows;
}

// Enough digits for the values a file states (they carry 10 to 15).
std::string Number(const std::optional<double>& value)
{
    if (!value) {
        return std::string();
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", *value);
    return text;
}

// The file column: relative to the folder of the assembly unless asked
// otherwise, so that the table holds no path of the machine it was made on.
std::string FileCell(const AsmrepStructure::Definition& definition, const std::string& assembly, bool asFound)
{
    if (asFound || definition.m_fileMissing || definition.m_file.empty()) {
        return definition.m_file;
    }
    std::error_code error;
    const std::filesystem::path base = std::filesystem::absolute(assembly, error).lexically_normal().parent_path();
    const std::filesystem::path file = std::filesystem::absolute(definition.m_file, error).lexically_normal();
    if (error) {
        return definition.m_file;
    }
    const std::filesystem::path relative = file.lexically_relative(base);
    return relative.empty() ? definition.m_file : relative.generic_string();
}

struct CellContext {
    const std::string& m_assembly;
    const AsmrepBomSettings& m_settings;
};

std::string Cell(const Row& row, Column column, const CellContext& context)
{
    const AsmrepStructure::Definition& d = *row.m_definition;
    const AsmrepStructure::Properties& p = d.m_properties;
    switch (column) {
    case Column::Level: return std::to_string(row.m_level);
    case Column::Item: return row.m_item;
    case Column::Parent: return row.m_parent != nullptr ? row.m_parent->m_qualifier : std::string();
    case Column::Qualifier: return d.m_qualifier;
    case Column::Name: return d.m_name;
    case Column::Quantity: return std::to_string(row.m_quantity);
    case Column::Unit: return kUnitOfMeasure;
    case Column::File: return FileCell(d, context.m_assembly, context.m_settings.m_filesAsFound);
    case Column::Description: return d.m_description.empty() ? p.m_definitionDescription : d.m_description;
    case Column::Revision: return p.m_revision;
    case Column::Category: return p.m_category;
    case Column::Material: return p.m_material;
    case Column::Density: return Number(p.m_density);
    case Column::Volume: return Number(p.m_volume);
    case Column::Area: return Number(p.m_area);
    case Column::Centroid:
        if (p.m_centroid) {
            const auto& c = *p.m_centroid;
            return Number(c[0]) + " " + Number(c[1]) + " " + Number(c[2]);
        }
        return std::string();
    case Column::Mass: return Number(p.Mass());
    case Column::Identical: {
        std::string names;
        for (const AsmrepStructure::Definition* copy : row.m_copies) {
            names += (names.empty() ? "" : ";") + copy->m_qualifier;
        }
        return names;
    }
    }
    return std::string();
}

// A spreadsheet runs a cell that starts with one of these as a formula.
bool LooksLikeFormula(const std::string& text)
{
    return !text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '-' || text.front() == '@' ||
                             text.front() == '\t' || text.front() == '\r');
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

// A cell that renders as the name it holds. As in the other text outputs,
// the name's own backslashes are doubled before control characters are
// shown as escapes, so that the one single backslash rendered starts an
// escape; then every character markdown could read as markup (the table's
// pipe, emphasis, strikethrough, code, links, tags and entities) is
// escaped with a backslash, which markdown allows before any punctuation.
std::string MarkdownField(const std::string& text)
{
    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '\\') {
            doubled += c;
        }
    }
    std::string field;
    for (char c : AsmrepShown(doubled)) {
        switch (c) {
        case '|':
        case '\\':
        case '`':
        case '*':
        case '_':
        case '~':
        case '[':
        case ']':
        case '<':
        case '&': field += '\\'; break;
        default: break;
        }
        field += c;
    }
    return field;
}

// A CSV cell's text: NUL and the other control characters are escaped as
// in every text output of asmrep, and the backslash as \\, so that an
// escape (ESC is \x1B) never reads like a name that holds the text "\x1B";
// tabs and line breaks are left to the format's own rule.
std::string CsvText(const std::string& text)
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
            run += c == '\\' ? "\\\\" : std::string(1, c);
        }
    }
    flush();
    return kept;
}

// A TSV cell: tab, line breaks and the backslash by the format's rule,
// then the other control characters escaped, whose backslash is then the
// only single one.
std::string TsvCell(const std::string& text)
{
    return AsmrepShown(TsvField(text));
}

// OWASP's rule for CSV injection: the cell is quoted and starts with a
// single quote, which a spreadsheet takes as "text follows" and does not
// show. TSV has no quotes: the single quote alone.
std::string Neutralised(const std::string& cell, bool csv)
{
    if (!LooksLikeFormula(cell)) {
        return std::string();
    }
    if (!csv) {
        return "'" + TsvCell(cell);
    }
    std::string quoted = "\"'";
    for (char c : CsvText(cell)) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string Table(const AsmrepBomSettings& settings, const std::vector<Column>& columns, const std::vector<Row>& rows,
                  const CellContext& context)
{
    const std::string& format = settings.m_format;
    std::string out;
    const bool csv = format == "csv";
    const bool tsv = format == "tsv";
    const bool excel = settings.m_excel && (csv || tsv);
    // The byte-order mark starts the whole text, before the first header.
    if (excel && settings.m_header) {
        out += "\xEF\xBB\xBF";
    }
    const char* separator = csv ? "," : tsv ? "\t" : " | ";
    const char* end = csv ? "\r\n" : format == "markdown" ? " |\n" : "\n";
    auto field = [&](const std::string& text, bool number) {
        if (excel && !number) {
            std::string neutral = Neutralised(text, csv);
            if (!neutral.empty()) {
                return neutral;
            }
        }
        return csv ? CsvField(CsvText(text)) : tsv ? TsvCell(text) : MarkdownField(text);
    };
    auto line = [&](const std::string& assembly, const std::vector<std::string>& cells) {
        if (format == "markdown") {
            out += "| ";
        }
        if (settings.m_assemblyColumn) {
            out += field(assembly, false) + separator;
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            out += (i == 0 ? "" : separator) + field(cells[i], Known(columns[i]).m_number);
        }
        out += end;
    };
    std::vector<std::string> cells;
    if (settings.m_header) {
        for (Column column : columns) {
            cells.push_back(HeaderOf(column));
        }
        line("assembly", cells);
        if (format == "markdown") {
            out += settings.m_assemblyColumn ? "| --- |" : "|";
            for (Column column : columns) {
                out += Known(column).m_number ? " ---: |" : " --- |";
            }
            out += "\n";
        }
    }
    for (const Row& row : rows) {
        cells.clear();
        for (Column column : columns) {
            std::string cell = Cell(row, column, context);
            // The indent shows the levels to a reader of the page.
            if (format == "markdown" && column == Column::Name && row.m_level > 1) {
                std::string indent;
                for (int i = 1; i < row.m_level; ++i) {
                    indent += "\xC2\xA0\xC2\xA0"; // no-break spaces: a table cell keeps them
                }
                cell = indent + cell;
            }
            cells.push_back(cell);
        }
        line(context.m_assembly, cells);
    }
    return out;
}

std::string Json(const std::string& file, bool levels, const AsmrepStructure& structure,
                 const std::vector<Column>& columns, const std::vector<Row>& rows, const CellContext& context)
{
    AsmrepJson out;
    out["file"] = file;
    out["levels"] = levels;
    AsmrepJson& list = out["rows"] = AsmrepJson::array();
    for (const Row& row : rows) {
        AsmrepJson& item = list.emplace_back(AsmrepJson::object());
        const AsmrepStructure::Properties& p = row.m_definition->m_properties;
        for (Column column : columns) {
            const char* key = HeaderOf(column);
            // A value the file does not state is null, so that every row
            // has every column.
            auto number = [&](const std::optional<double>& value) {
                item[key] = value ? AsmrepJson(*value) : AsmrepJson(nullptr);
            };
            switch (column) {
            case Column::Level: item[key] = row.m_level; break;
            case Column::Quantity: item[key] = row.m_quantity; break;
            case Column::Density: number(p.m_density); break;
            case Column::Volume: number(p.m_volume); break;
            case Column::Area: number(p.m_area); break;
            case Column::Mass: number(p.Mass()); break;
            case Column::Centroid: item[key] = p.m_centroid ? AsmrepJson(*p.m_centroid) : AsmrepJson(nullptr); break;
            case Column::Identical: {
                AsmrepJson& names = item[key] = AsmrepJson::array();
                for (const AsmrepStructure::Definition* copy : row.m_copies) {
                    names.push_back(copy->m_qualifier);
                }
                break;
            }
            default: item[key] = Cell(row, column, context);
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

std::string ColumnList()
{
    std::string list;
    for (const ColumnName& known : kColumns) {
        list += (list.empty() ? "" : ", ") + std::string(known.m_name);
    }
    return list;
}

} // namespace

bool AsmrepBomColumns(const AsmrepBomSettings& options, std::vector<AsmrepBomColumn>& columns, std::string& error)
{
    columns.clear();
    if (options.m_excel && options.m_format != "csv" && options.m_format != "tsv") {
        error = "--excel needs --format csv or tsv";
        return false;
    }
    if (options.m_columns.empty()) {
        for (const ColumnName& known : kColumns) {
            if (known.m_structure && (!known.m_levelsOnly || options.m_levels) &&
                (!known.m_identicalOnly || options.m_identical)) {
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
        const ColumnName* found = nullptr;
        for (const ColumnName& known : kColumns) {
            if (name == known.m_name) {
                found = &known;
            }
        }
        if (found == nullptr) {
            error = "unknown column '" + name + "' in --columns (" + ColumnList() + ")";
            return false;
        }
        if (found->m_levelsOnly && !options.m_levels) {
            error = "--columns " + name + " needs --levels";
            return false;
        }
        if (found->m_identicalOnly && !options.m_identical) {
            error = "--columns " + name + " needs --identical";
            return false;
        }
        columns.push_back(found->m_column);
        start = end + 1;
    }
    return true;
}

std::string AsmrepBomTable(const AsmrepStructure& structure, const std::string& file, const AsmrepBomSettings& settings,
                           const std::vector<AsmrepBomColumn>& columns)
{
    const std::vector<Row> rows = settings.m_levels      ? LevelRows(structure)
                                  : settings.m_identical ? IdenticalRows(structure)
                                                         : FlatRows(structure);
    const CellContext context{file, settings};
    return settings.m_format == "json" ? Json(file, settings.m_levels, structure, columns, rows, context)
                                       : Table(settings, columns, rows, context);
}
