// What asmrep diff writes, rendered from the comparison of two revisions
// (AsmrepCompareStructures): the text for people and the JSON object for
// scripts. The command writes one of them; front ends that call the
// library in-process render the same way.
#pragma once

#include <string>

#include "AsmrepJson.h"
#include "AsmrepStructure.h"
#include "AsmrepStructureDiff.h"

// The text of `diff` between `a`, read from `pathA`, and `b`, read from
// `pathB`; `toleranceMm` is the one they were compared with.
std::string AsmrepDiffText(const std::string& pathA, const AsmrepStructure& a, const std::string& pathB,
                           const AsmrepStructure& b, const AsmrepStructureDiff& diff, double toleranceMm);
// The JSON object of `diff`, as asmrep diff --json writes it.
AsmrepJson AsmrepDiffJson(const std::string& pathA, const AsmrepStructure& a, const std::string& pathB,
                          const AsmrepStructure& b, const AsmrepDiffSettings& settings,
                          const AsmrepStructureDiff& diff);
