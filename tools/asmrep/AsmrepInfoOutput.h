// What asmrep info writes, rendered from an assembly's structure: the page
// of text (the tree, the bill of materials, the totals) and the JSON
// object. The command reads the structure and writes one of these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "AsmrepJson.h"
#include "AsmrepMeshCounts.h"
#include "AsmrepStructure.h"

struct AsmrepInfoSettings {
    bool m_tree = true;
    // The whole tree however large; else beyond a limit of lines a shared
    // sub-assembly's contents are shown at its first place only.
    bool m_expand = false;
    // A mesh run's triangles per part, shown on the bill of materials and
    // summed in the totals; not owned, none when null.
    const AsmrepMeshCounts* m_mesh = nullptr;
};

// The triangles of the parts of `structure` that `mesh` names, each unique
// part once (as the mesh run's summary counts them).
std::uint64_t AsmrepMeshTriangles(const AsmrepStructure& structure, const AsmrepMeshCounts& mesh);

// The totals as info --json and the report's page give them (info adds
// which of them are lower bounds).
AsmrepJson AsmrepTotalsJson(const AsmrepStructure::Totals& totals);

// The text page of `structure`, read from `file`.
std::string AsmrepInfoText(const AsmrepStructure& structure, const std::string& file,
                           const AsmrepInfoSettings& settings);
// The JSON object of `structure`, read from `file`, on one line as
// AsmrepJsonText writes it, handed to `write` piece by piece as it is made
// (a wide assembly's tree would not fit in memory as one JSON value).
// False with a one-line message in `error`, and nothing written, when the
// tree nests too deep for JSON.
bool AsmrepInfoJson(const AsmrepStructure& structure, const std::string& file, const AsmrepInfoSettings& settings,
                    const std::function<void(const std::string&)>& write, std::string& error);
