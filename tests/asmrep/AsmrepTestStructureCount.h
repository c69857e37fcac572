// An independent count of a STEP assembly, for checking what asmrep info
// reports: reads NEXT_ASSEMBLY_USAGE_OCCURRENCE and PRODUCT_DEFINITION
// entities with a few regular expressions and a string-aware statement
// splitter, without the project's reader, and expands the parent-to-child
// multigraph from the roots.
//
// The root rule is the tool's: one root definition with children means
// its children are the root components; otherwise every root definition
// is one root instance. External references (APPLIED_DOCUMENT_REFERENCE to
// a DOCUMENT_FILE whose name, or whose EXTERNAL_SOURCE name, is a STEP file
// beside the referencing file) make a definition without children of its
// own stand for the first root definition of the referenced file. An
// assembly definition whose shape holds geometry of its own (anything but
// placements, in its representation or one linked to it without a
// transformation) has one more instance, a part that holds that geometry.
#pragma once

#include <string>

struct StructureCount {
    long long m_instances = 0;
    long long m_uniqueParts = 0;   // distinct leaf definitions reached, and bodies of assemblies
    long long m_subAssemblies = 0; // distinct assembly definitions instantiated
    int m_depth = 0;
    int m_files = 0;           // files read, the top file included
    int m_roots = 0;           // root definitions of the top file
    int m_referencedRoots = 0; // most root definitions seen in one referenced file
    std::string m_error;       // empty when counted
};

StructureCount CountStructure(const std::string& path);
