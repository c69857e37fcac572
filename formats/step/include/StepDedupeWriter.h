// Writes a STEP file in which parts of the same geometry are one
// definition: each copy's instances name the original, and the copy's own
// entities (what StepPartWriter would put in its part file and no other
// definition needs) are left out. Instance names, placements and every
// other entity stay as they are, under their own ids. asmrep dedupe calls
// it with the groups of StepIdenticalParts.h.
//
// A kept entity that names an entity of a copy is mended in this order: a
// member of a list (a presentation layer, the styled items of a
// presentation) is cut from the list; a reference the copy's counterparts
// answer (the definition, its product and shape, its representations and
// the placements they hold) takes the original's entity; anything else
// keeps the copy's entity, with all it refers to, so that no reference of
// the file is left dangling.
#pragma once

#include "StepFile.h"
#include "StepProductStructure.h"
#include "StepResult.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct StepDedupeCopy {
    std::uint64_t m_copy = 0;     // PRODUCT_DEFINITION of the copy
    std::uint64_t m_original = 0; // PRODUCT_DEFINITION of the definition that stays
    // Geometric entities of the copy and the original's that take their
    // place (stepShapeCounterparts()).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_counterparts;
};

class StepDedupeWriter
{
public:
    // The text of the whole file with the copies folded into their
    // originals, the header kept; `entities` counts the instances written.
    // An error names the file and the copy that cannot be folded (not a
    // part definition of the file, an assembly, or a definition that is
    // both a copy and an original).
    static StepResult<std::string> write(const StepFile& file, const StepProductStructure& structure,
                                         const std::vector<StepDedupeCopy>& copies, std::size_t& entities);
};
