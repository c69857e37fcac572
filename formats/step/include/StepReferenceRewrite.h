// Rewriting the file names of external references in a STEP file while
// keeping every other byte as it is. A reference to a part kept in another
// file is a DOCUMENT_FILE, the external identification assignments that
// name it, and their EXTERNAL_SOURCE; the file name may stand in any of
// them. asmrep pack calls this when it moves the files of an assembly;
// asmrep rename also has named strings of products and usages written anew
// in the same pass, so that one file's edits never overlap.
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

// One string parameter of an entity to be written anew: the parameter at
// `m_parameter` (0 for the first) of the partial entity `m_type` of entity
// `m_entity`. It may hold a string or $ (unset); anything else is refused.
struct StepStringChange {
    std::uint64_t m_entity = 0;
    std::string m_type;          // "PRODUCT", "NEXT_ASSEMBLY_USAGE_OCCURRENCE"
    std::size_t m_parameter = 0; // PRODUCT: 0 id, 1 name, 2 description
    std::string m_replacement;   // UTF-8, written as a literal of the format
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
// The same, with each of `strings` written as a literal in place of the
// parameter it names; non-ASCII characters are written as \X2\ escapes,
// which a reader of any code page reads alike. A change that names a
// missing entity, part or parameter, or a parameter that is neither a string
// nor $, is an error naming the entity; nothing else of the file changes.
StepResult<std::string> rewriteStepReferences(const StepFile& file, const std::vector<StepReferenceChange>& changes,
                                              const std::vector<StepStringChange>& strings, std::size_t& replaced);
