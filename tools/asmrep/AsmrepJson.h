// asmrep's --json output and the split manifest: nlohmann-json objects that
// keep their members in the order they were set, written on one line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

using AsmrepJson = nlohmann::ordered_json;

// `json` as text on one line. Bytes that are not UTF-8 (a file name in
// another encoding) are written as U+FFFD, so the text stays JSON.
inline std::string AsmrepJsonText(const AsmrepJson& json)
{
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
