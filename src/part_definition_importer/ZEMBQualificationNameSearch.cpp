#include "ZEMBAssemblyExporter.h"
#include "ZEMBDefaultAssemblyPartDefinitionImporter.h"

#include <cstdint>

namespace
{
// The sub-assembly definitions entered on the way from a root component
// down to the component being searched. An exporter may report a structure
// that is not a tree (a definition that contains itself, directly or through
// others); the path lets the walk refuse to enter such a definition again,
// and its fixed capacity bounds the depth of the recursion, so that no
// report can make the search endless or exhaust the stack.
struct ZEMBSearchPath {
    static constexpr int kMaxDepth = 1024;
    std::uint64_t handles[kMaxDepth];
    int depth = 0;

    bool Contains(std::uint64_t handle) const
    {
        for (int i = 0; i < depth; ++i) {
            if (handles[i] == handle) {
                return true;
            }
        }
        return false;
    }
};

ZEMBResult SearchBelowComponent(ZEMBAssemblyExporter* exporter, const ZEMBIdentifier& component,
                                const ZEMBString& qualificationName, ZEMBIdentifier& definition, ZEMBSearchPath& path)
{
    ZEMBResult result = ZEMB_S_OK;
    if (exporter == nullptr) {
        return ZEMB_E_FAIL;
    }
    if (!component.IsValid()) {
        return result;
    }
    ZEMBIdentifier definitionOfComponent;
    result = exporter->GetDefinition(component, definitionOfComponent);
    if (!definitionOfComponent.IsValid()) {
        return result;
    }
    // Only the flag decides; an exporter that cannot tell leaves it false and
    // the definition is taken for a part.
    bool isSubAssembly = false;
    exporter->IsSubAssembly(definitionOfComponent, isSubAssembly);
    if (isSubAssembly) {
        const std::uint64_t handle = definitionOfComponent.GetEntityHandle();
        // A definition already on the path (or one too deep) does not match:
        // the walk goes on with the next component as after any part that
        // does not match, so a part reachable elsewhere is still found and
        // converted.
        if (path.depth >= ZEMBSearchPath::kMaxDepth || path.Contains(handle)) {
            return ZEMB_S_OK;
        }
        path.handles[path.depth++] = handle;
        int count = 0;
        result = exporter->GetComponentsCount(definitionOfComponent, count);
        if (result.IsSuccess()) {
            for (int index = 0; index < count; ++index) {
                ZEMBIdentifier child;
                result = exporter->GetComponent(definitionOfComponent, index, child);
                result = SearchBelowComponent(exporter, child, qualificationName, definition, path);
                if (definition.IsValid()) {
                    break;
                }
            }
        }
        --path.depth;
        return result;
    }
    ZEMBString qualifier;
    result = exporter->GetPartDefinitionQualifier(definitionOfComponent, qualifier);
    // An exporter may fill the qualifier and still report a failure; the
    // comparison is made either way and the result tells the caller.
    if (qualificationName.equals(qualifier)) {
        definition = definitionOfComponent;
    }
    return result;
}
} // namespace

ZEMBResult ZEMBDefaultAssemblyPartDefinitionImporter::FindDefinitionWithQualificationName(
    ZEMBAssemblyExporter* exporter, ZEMBString& qualificationName, ZEMBIdentifier& definition)
{
    if (exporter == nullptr) {
        return ZEMB_E_FAIL;
    }
    int count = 0;
    ZEMBResult result = exporter->GetComponentsCount(count);
    if (result.IsSuccess()) {
        for (int index = 0; index < count; ++index) {
            ZEMBIdentifier component;
            // A component that cannot be fetched is still searched (as an
            // invalid one, which finds nothing); the failure stays merged.
            result &= exporter->GetComponent(index, component);
            result &= FindDefinitionWithQualificationName(exporter, component, qualificationName, definition);
            if (definition.IsValid()) {
                break;
            }
        }
    }
    if (!definition.IsValid()) {
        result = ZEMB_E_FAIL;
    }
    return result;
}

ZEMBResult ZEMBDefaultAssemblyPartDefinitionImporter::FindDefinitionWithQualificationName(
    ZEMBAssemblyExporter* exporter, ZEMBIdentifier& component, ZEMBString& qualificationName,
    ZEMBIdentifier& definition)
{
    // A root component starts a fresh path. About 8 KiB of stack, once per
    // root component.
    ZEMBSearchPath path;
    return SearchBelowComponent(exporter, component, qualificationName, definition, path);
}
