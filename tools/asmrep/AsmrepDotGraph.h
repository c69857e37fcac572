// The definition graph of an assembly for Graphviz, rendered from its
// structure: info --format dot writes it to standard output and report --dot
// into a file.
#pragma once

#include <string>

#include "AsmrepStructure.h"

// A node per definition, an edge per parent and child labelled with the
// child's instances in the parent, and the file `source` as node "top", the
// parent of the top-level instances; definitions whose file is missing are
// drawn dashed.
std::string AsmrepDotGraph(const AsmrepStructure& structure, const std::string& source);
