// Writes the assembly file of an assembly whose parts are stored in STEP
// files of their own: products and definitions, component instances with
// their placements, and for each part the document reference to its file,
// the way AP214 exporters write external references. Input is a plain
// description, so the assembly splitter (and tests) can fill it from any
// source of structure.
#pragma once

#include "StepProductStructure.h"
#include "StepResult.h"

#include <cstddef>
#include <string>
#include <vector>

struct StepAssemblyHeaderInfo {
    // FILE_SCHEMA names as written; empty: AP214 (AUTOMOTIVE_DESIGN). The
    // first one also picks the application protocol named in the file.
    std::vector<std::string> m_schemas;
    std::u16string m_description;
    std::u16string m_fileName;
    std::u16string m_timeStamp;
    std::u16string m_author;
    std::u16string m_organization;
    std::u16string m_preprocessorVersion;
    std::u16string m_originatingSystem;
};

struct StepAssemblyUnitInfo {
    // Written as an SI length unit when the factor is that of one
    // ("metre" 1000, "millimetre" 1, ...); otherwise as a unit converted
    // from the millimetre under this name ("inch" 25.4).
    std::string m_name = "millimetre";
    double m_toMillimetre = 1.0;
};

struct StepAssemblyDefinitionInfo {
    std::u16string m_productId;
    std::u16string m_productName;
    std::u16string m_description;
    bool m_isAssembly = false;
    // For a part: the file that holds its shape, relative to the assembly
    // file. Empty: the part has no external file.
    std::u16string m_externalFile;
};

struct StepAssemblyInstanceInfo {
    std::size_t m_parent = 0; // index into the definitions
    std::size_t m_child = 0;
    std::u16string m_id;
    std::u16string m_name;
    // Child coordinates to parent coordinates, row-major, in the file's
    // length unit. A rotation with a translation is written as an item
    // defined transformation; a mirror or a uniform scale as a cartesian
    // transformation operator. Anything else is refused.
    StepMatrix4 m_transform = kStepIdentity;
};

struct StepAssemblyDescription {
    StepAssemblyHeaderInfo m_header;
    StepAssemblyUnitInfo m_unit;
    std::vector<StepAssemblyDefinitionInfo> m_definitions;
    std::vector<StepAssemblyInstanceInfo> m_instances;
};

class StepAssemblyWriter
{
public:
    // The text of the assembly file; an error names the definition or
    // instance that cannot be written (bad index, cycle, part used as a
    // parent, a transform that is not a placement, a non-finite number).
    static StepResult<std::string> write(const StepAssemblyDescription& description);
};
