#include "AsmrepRenameMap.h"

#include <map>

namespace
{

// One record of RFC 4180 text from `at`: fields split at commas outside
// quotes, "" inside quotes one quote, a record ended by CRLF or LF outside
// quotes. `line` counts the line ends passed, quoted ones included.
bool ReadRecord(const std::string& text, std::size_t& at, std::size_t& line, std::vector<std::string>& fields,
                std::string& error)
{
    fields.assign(1, std::string());
    bool quoted = false;
    const std::size_t start = line;
    while (at < text.size()) {
        const char c = text[at];
        if (quoted) {
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                fields.back() += '"';
                at += 2;
                continue;
            }
            if (c == '"') {
                quoted = false;
            } else {
                line += c == '\n' ? 1 : 0;
                fields.back() += c;
            }
            ++at;
            continue;
        }
        if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
            at += c == '\r' ? 2 : 1;
            ++line;
            return true;
        } else {
            fields.back() += c;
        }
        ++at;
    }
    if (quoted) {
        error = "line " + std::to_string(start) + ": a quoted field does not end";
        return false;
    }
    return true;
}

} // namespace

bool AsmrepReadRenameMap(const std::string& input, AsmrepRenameMap& map, std::string& error)
{
    const std::string text = input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? input.substr(3) : input;
    map = AsmrepRenameMap();
    std::size_t at = 0;
    std::size_t line = 1;
    std::vector<std::string> header;
    if (!ReadRecord(text, at, line, header, error)) {
        return false;
    }
    int key = -1;
    int id = -1;
    int name = -1;
    int description = -1;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& column = header[i];
        const int index = static_cast<int>(i);
        if (column == "qualifier" || column == "id" || column == "name") {
            if (key >= 0) {
                error = "line 1: two key columns, '" + header[static_cast<std::size_t>(key)] + "' and '" + column +
                        "'; a map picks definitions by one of qualifier, id or name";
                return false;
            }
            key = index;
        } else if (column == "new_id" && id < 0) {
            id = index;
        } else if (column == "new_name" && name < 0) {
            name = index;
        } else if (column == "new_description" && description < 0) {
            description = index;
        } else {
            error = "line 1: unknown or repeated column '" + column +
                    "' (the columns: qualifier, id or name, and new_id, new_name, new_description)";
            return false;
        }
    }
    if (key < 0 || (id < 0 && name < 0 && description < 0)) {
        error = "line 1: the header names no key column (qualifier, id or name) or no new value (new_id, new_name, "
                "new_description)";
        return false;
    }
    map.m_keyColumn = header[static_cast<std::size_t>(key)];
    std::map<std::string, std::size_t> seen;
    std::vector<std::string> fields;
    while (at < text.size()) {
        const std::size_t first = line;
        if (!ReadRecord(text, at, line, fields, error)) {
            return false;
        }
        if (fields.size() == 1 && fields[0].empty()) {
            continue; // a blank line
        }
        if (fields.size() != header.size()) {
            error = "line " + std::to_string(first) + ": " + std::to_string(fields.size()) +
                    " fields, the header has " + std::to_string(header.size());
            return false;
        }
        AsmrepRenameRow row;
        row.m_line = first;
        row.m_key = fields[static_cast<std::size_t>(key)];
        auto cell = [&](int column) { return column < 0 ? std::string() : fields[static_cast<std::size_t>(column)]; };
        row.m_id = cell(id);
        row.m_name = cell(name);
        row.m_description = cell(description);
        if (row.m_key.empty()) {
            error = "line " + std::to_string(first) + ": the " + map.m_keyColumn + " is empty";
            return false;
        }
        auto known = seen.emplace(row.m_key, first);
        if (!known.second) {
            error = "line " + std::to_string(first) + ": " + map.m_keyColumn + " '" + row.m_key +
                    "' is already on line " + std::to_string(known.first->second);
            return false;
        }
        map.m_rows.push_back(row);
    }
    return true;
}
