// Which part definitions hold the same geometry, whatever their names: an
// order-free canonical form of each part's geometric entity graph (its
// shape representations, the representations linked to them and all they
// refer to), with names, ids and presentation left out and numbers compared
// within a tolerance in the part's own length unit. asmrep's bom
// --identical, info --json and dedupe call it with the parts of a model,
// which may come from several files.
//
// Numbers: every real is first put on a grid of the tolerance and the parts
// hashed on it; copies whose numbers sit in the same cells fall together
// there. Two numbers on either side of a grid line are then caught by a
// second, tolerant comparison among the parts whose forms agree once
// numbers are left out: the numbers of one part are snapped to those of
// the other (each within the tolerance of one of them) and the forms
// compared again.
#pragma once

#include "StepFile.h"
#include "StepProductStructure.h"

#include <cstdint>
#include <utility>
#include <vector>

struct StepShapeOptions {
    // Millimetres; each part's numbers are compared within this much in its
    // own length unit. Numbers that are not lengths (directions, ratios,
    // angles) take the same figure.
    double m_tolerance = 1e-6;
    int m_threads = 0; // as StepReadOptions::m_indexThreads
};

// One part: a PRODUCT_DEFINITION of a file and the structure read from it.
// Neither is owned; both outlive the call.
struct StepShapePart {
    const StepFile* m_file = nullptr;
    const StepProductStructure* m_structure = nullptr;
    std::uint64_t m_definition = 0;
};

// For each part, the number of its group (from 0, in the order of each
// group's first part), or -1 for a part without geometry (no shape
// representation, or an entity that cannot be read): such a part is like
// no other.
std::vector<int> stepIdenticalParts(const std::vector<StepShapePart>& parts, const StepShapeOptions& options = {});

// For two parts of one group, each geometric entity of `copy` with the
// entity of `original` that takes its place, in increasing order of the
// copy's ids. Entities of the copy with no such counterpart are left out.
std::vector<std::pair<std::uint64_t, std::uint64_t>>
stepShapeCounterparts(const StepShapePart& copy, const StepShapePart& original, const StepShapeOptions& options = {});
