// The map of asmrep rename: a CSV file (RFC 4180, UTF-8, a byte-order mark
// allowed) whose header names the column that picks the definitions,
// `qualifier`, `id` or `name` (the current product id or name), and the new
// values, any of `new_id`, `new_name` and `new_description`. An empty cell
// leaves that value as it is. AsmrepRename.cpp reads it before anything is
// opened; AsmrepRenamePlan matches its rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct AsmrepRenameRow {
    std::size_t m_line = 0; // in the file, for messages
    std::string m_key;      // the value of the key column
    std::string m_id;       // new values; empty: unchanged
    std::string m_name;
    std::string m_description;
};

struct AsmrepRenameMap {
    std::string m_keyColumn; // "qualifier", "id" or "name"
    std::vector<AsmrepRenameRow> m_rows;
};

// Reads the CSV `text`; false with a one-line reason (the line it is on,
// without the file's name) when the header or a row is not as above, a key
// is empty or repeated, or a field's quotes do not close.
bool AsmrepReadRenameMap(const std::string& text, AsmrepRenameMap& map, std::string& error);
