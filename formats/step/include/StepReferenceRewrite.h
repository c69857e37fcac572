// Rewriting the file names of external references in a STEP file while
// keeping every other byte as it is. A reference to a part kept in another
// file is a DOCUMENT_FILE, the external identification assignments that
// name it, and their EXTERNAL_SOURCE; the file name may stand in any of
// them. asmrep pack calls this when it moves the files of an assembly.
#pragma once

#include "StepFile.h"
#include "StepResult.h"

#include <cstdint>
#include <string>
#include <vector>

struct StepReferenceChange {
    std::uint64_t m_document = 0; // DOCUMENT_FILE entity id
    std::string m_stored;         // the file name as the reference holds it (UTF-8, decoded)
    std::string m_replacement;    // the new file name (UTF-8)
};

// The entities that make up the reference through `document`: the
// DOCUMENT_FILE itself, the external identification assignments that refer
// to it, and the EXTERNAL_SOURCE entities those refer to; in increasing id
// order.
std::vector<std::uint64_t> stepReferenceEntities(const StepFile& file, std::uint64_t document);

// The whole text of `file` with every string literal that holds a change's
// stored name, inside that change's reference entities, replaced by the
// new name. `replaced` counts the changes that altered the text (a
// reference whose name stays the same is left as it is).
StepResult<std::string> rewriteStepReferences(const StepFile& file, const std::vector<StepReferenceChange>& changes,
                                              std::size_t& replaced);
