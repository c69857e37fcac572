// Finds the assembly definitions of a STEP file that carry geometry of
// their own besides the placements of their components: exporters write
// such definitions where a body and the parts fitted to it were modelled
// together (a profile with its nuts, a rail with its carriages). The
// assembly model gives each of them a part that stands for that body, so
// that nothing of the source's geometry is lost in a split.
#pragma once

#include <cstddef>
#include <vector>

#include "StepFile.h"
#include "StepProductStructure.h"

// Indices into structure.definitions() of the assembly definitions whose
// shape, or a shape linked to it by a relationship without a placement,
// holds anything other than placements and mapped components. A
// representation that another definition owns is that definition's shape
// and is not counted; entities that cannot be read count as nothing.
std::vector<std::size_t> ZEMBStepAssembliesWithOwnShape(const StepFile& file, const StepProductStructure& structure);
