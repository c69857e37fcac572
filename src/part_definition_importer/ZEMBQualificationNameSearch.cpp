#include "ZEMBAssemblyExporter.h"
#include "ZEMBDefaultAssemblyPartDefinitionImporter.h"
#include "ZEMBDynamicArray.h"
#include "ZEMBHashMap.h"

#include <cstdint>

namespace
{
constexpr int kMaxSearchDepth = ZEMBDefaultAssemblyPartDefinitionImporter::MaxSearchDepth;

// The search of one qualification name, depth first and in component order,
// with its own stack of the sub-assemblies being searched instead of the
// call stack, so that any depth of nesting costs memory, not stack.
//
// Sub-assemblies are usually shared (a wheel under every axle). A
// sub-assembly searched to its end without a match gives the same answers
// every time it is met, because it is searched with the same exporter
// questions; its result is kept and answered from then on, so each
// definition is searched once. Only a sub-assembly whose search met a cycle
// or the depth bound is searched again: what those branches answer depends
// on the way the walk came.
class ZEMBQualificationSearch
{
public:
    ZEMBQualificationSearch(ZEMBAssemblyExporter& exporter, const ZEMBString& qualificationName,
                            ZEMBIdentifier& definition)
        : m_exporter(exporter), m_name(qualificationName), m_definition(definition), m_depth(0), m_marks(12),
          m_marksUsable(m_marks.m_values.Count() == m_marks.Capacity() &&
                        m_marks.m_used.Count() == m_marks.Capacity() && m_marks.Capacity() > 0)
    {
    }

    // The search below one component: the result of its last exporter call,
    // with m_definition set when a part matched.
    ZEMBResult BelowComponent(const ZEMBIdentifier& component)
    {
        ZEMBResult result = ZEMB_S_OK;
        if (!Enter(component, result)) {
            return result;
        }

        while (m_depth > 0) {
            Frame& top = m_frames[m_depth - 1];
            if (top.next < top.count) {
                ZEMBIdentifier child;
                // Replaced by the child's own search, as in every step below.
                top.result = m_exporter.GetComponent(top.definition, top.next, child);
                ++top.next;
                ZEMBResult childResult = ZEMB_S_OK;
                if (!Enter(child, childResult)) {
                    Answer(childResult);
                }
                continue;
            }
            const Frame done = top;
            --m_depth;
            int slot = m_marks.Find(done.handle);
            if (slot >= 0) {
                m_marks.m_values[slot] = done.repeatable && !m_definition.IsValid()
                                             ? Mark{Searched, static_cast<std::int32_t>(done.result)}
                                             : Mark{Left, 0};
            }
            if (m_depth == 0) {
                return done.result;
            }
            if (!done.repeatable) {
                m_frames[m_depth - 1].repeatable = false;
            }
            Answer(done.result);
        }
        return result;
    }

private:
    enum State { OnPath, Searched, Left };
    struct Mark {
        int state = Left;
        std::int32_t code = 0;
    };
    struct Frame {
        ZEMBIdentifier definition;
        std::uint64_t handle = 0;
        int count = 0;
        int next = 0;
        ZEMBResult result;
        // False when the answer depends on the way here (a cycle or the
        // depth bound was met below).
        bool repeatable = true;
    };

    // A child's search is over: its result becomes the parent's, and a match
    // ends every loop on the way back up.
    void Answer(const ZEMBResult& childResult)
    {
        Frame& parent = m_frames[m_depth - 1];
        parent.result = childResult;
        if (m_definition.IsValid()) {
            parent.next = parent.count;
        }
    }

    // Starts the search below `component`. False when it is already over,
    // with its result in `result`; true when a sub-assembly was pushed.
    bool Enter(const ZEMBIdentifier& component, ZEMBResult& result)
    {
        result = ZEMB_S_OK;
        if (!component.IsValid()) {
            return false;
        }
        ZEMBIdentifier definitionOfComponent;
        result = m_exporter.GetDefinition(component, definitionOfComponent);
        if (!definitionOfComponent.IsValid()) {
            return false;
        }
        // Only the flag decides; an exporter that cannot tell leaves it false
        // and the definition is taken for a part.
        bool isSubAssembly = false;
        m_exporter.IsSubAssembly(definitionOfComponent, isSubAssembly);
        if (!isSubAssembly) {
            ZEMBString qualifier;
            result = m_exporter.GetPartDefinitionQualifier(definitionOfComponent, qualifier);
            // An exporter may fill the qualifier and still report a failure;
            // the comparison is made either way and the result tells the
            // caller.
            if (m_name.equals(qualifier)) {
                m_definition = definitionOfComponent;
            }
            return false;
        }

        const std::uint64_t handle = definitionOfComponent.GetEntityHandle();
        if (!m_marksUsable) {
            // Without memory for the marks a cycle would go unnoticed: the
            // sub-assembly is cut like one too deep.
            result = ZEMB_E_FAIL;
            return false;
        }
        int slot = m_marks.Find(handle);
        if (slot >= 0 && m_marks.m_values[slot].state == Searched) {
            result = m_marks.m_values[slot].code;
            return false;
        }
        if (slot >= 0 && m_marks.m_values[slot].state == OnPath) {
            // A definition that contains itself matches nothing, like a part
            // with another qualifier, so a part reachable elsewhere is still
            // found.
            MarkWayNotRepeatable();
            result = ZEMB_S_OK;
            return false;
        }
        if (m_depth >= kMaxSearchDepth) {
            MarkWayNotRepeatable();
            result = ZEMB_E_FAIL;
            return false;
        }
        int count = 0;
        result = m_exporter.GetComponentsCount(definitionOfComponent, count);
        if (!result.IsSuccess() || count <= 0) {
            return false;
        }
        Frame frame;
        frame.definition = definitionOfComponent;
        frame.handle = handle;
        frame.count = count;
        frame.result = result;
        if (m_depth < m_frames.Count()) {
            m_frames[m_depth] = frame;
        } else {
            m_frames.Add(frame);
        }
        bool stored = m_frames.Count() > m_depth;
        if (stored && slot >= 0) {
            m_marks.m_values[slot] = Mark{OnPath, 0};
        } else if (stored) {
            stored = m_marks.Add(handle, Mark{OnPath, 0});
        }
        if (!stored) {
            // Without memory for the way down the branch cannot be searched
            // safely (a cycle would go unnoticed): it is cut like one too
            // deep.
            MarkWayNotRepeatable();
            result = ZEMB_E_FAIL;
            return false;
        }
        ++m_depth;
        return true;
    }

    void MarkWayNotRepeatable()
    {
        if (m_depth > 0) {
            m_frames[m_depth - 1].repeatable = false;
        }
    }

    ZEMBAssemblyExporter& m_exporter;
    const ZEMBString& m_name;
    ZEMBIdentifier& m_definition;
    // m_frames[0 .. m_depth - 1] is the way from the outermost sub-assembly
    // down; slots beyond it are kept for reuse.
    ZEMBDynamicArray<Frame> m_frames;
    int m_depth;
    ZEMBHashMap<std::uint64_t, Mark> m_marks;
    bool m_marksUsable;
};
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
        // One search for every root, so that a sub-assembly shared between
        // roots is searched once too.
        ZEMBQualificationSearch search(*exporter, qualificationName, definition);
        for (int index = 0; index < count; ++index) {
            ZEMBIdentifier component;
            // A component that cannot be fetched is still searched (as an
            // invalid one, which finds nothing); the failure stays merged.
            result &= exporter->GetComponent(index, component);
            result &= search.BelowComponent(component);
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
    if (exporter == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBQualificationSearch search(*exporter, qualificationName, definition);
    return search.BelowComponent(component);
}
