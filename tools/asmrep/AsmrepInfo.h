// What asmrep info writes that another command writes too: report --dot
// writes the same definition graph as info --format dot.
#pragma once

#include <string>

#include "AsmrepCommon.h"

// The definition graph of `exporter`'s assembly for Graphviz, with the file
// `source` as the parent of the top-level instances. False with a one-line
// message in `error` when a sub-assembly contains itself.
bool AsmrepDotGraph(ZEMBStepAssemblyExporter& exporter, const std::string& source, std::string& dot,
                    std::string& error);
