// What asmrep rename changes: the strings of products (id, name,
// description) and of component instances (the name of a
// NEXT_ASSEMBLY_USAGE_OCCURRENCE), worked out from the map and the rules on
// the assembly model, and checked before anything is written. The product
// strings belong to a definition and every instance of it shows them; an
// instance's name belongs to one use of a definition in one parent, so a
// pattern may name the instance by its place there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AsmrepRenameMap.h"
#include "ZEMBStepAssemblyModel.h"

struct AsmrepRenameRules {
    bool m_nameFromId = false; // the product name becomes its (new) id
    std::string m_namePattern; // the product name from {id} {name} {description} {qualifier} {file}
    std::string m_idPrefix;    // before every id the map does not set
    std::string m_namePrefix;  // before every name the map does not set
    // The instance name from {name} {id} (its definition's new ones),
    // {instance} (its own), {position} (1-based among its parent's
    // components), {parent} (the parent's new name) and {path} (the
    // positions from the top, 1.2.3).
    std::string m_instancePattern;
};

// One string that changes.
struct AsmrepRename {
    int m_file = 0;             // index into the model's files
    std::uint64_t m_entity = 0; // the PRODUCT or NEXT_ASSEMBLY_USAGE_OCCURRENCE
    bool m_instance = false;
    std::string m_attribute; // "id", "name" or "description"
    std::size_t m_parameter = 0;
    // The definition's qualifier; for an instance, its parent's.
    std::string m_qualifier;
    std::string m_from;
    std::string m_to;
};

// False with the reason when `pattern` holds a placeholder it may not
// (`instance`: an instance pattern) or a "{" that does not close; "{{" and
// "}}" stand for the braces themselves.
bool AsmrepCheckRenamePattern(const std::string& pattern, bool instance, std::string& error);

// The renames that `map` (may be null) and `rules` make of `model`, for
// the files `written` marks (by model file index). False with a one-line
// message, and nothing to write, when a map row matches nothing or only
// definitions of files not written, two rows or rules give one product two
// values, a rename would make two definitions share an id that did not, or
// a pattern names what it cannot tell.
bool AsmrepPlanRenames(const ZEMBStepAssemblyModel& model, const std::vector<bool>& written, const AsmrepRenameMap* map,
                       const AsmrepRenameRules& rules, std::vector<AsmrepRename>& renames, std::string& error);
