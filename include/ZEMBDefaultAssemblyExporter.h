// The ready-made assembly exporter that format readers derive from. Once a
// reader answers the structural questions (components, definitions,
// IsSubAssembly), this class counts unique part definitions, names
// definitions ("Part1", "Assembly1" or a name the reader stored), gives every
// definition the source document's type and resolves component file paths
// against the source document's file. The library never creates one itself;
// format libraries construct their readers over a source document.
//
// The structural questions answer ZEMB_E_NOT_IMPLEMENTED here and are meant
// to be overridden; LoadDefinitionDocument stays required.
#pragma once

#include <cstdint>

#include "ZEMBAssemblyExporter.h"
#include "ZEMBAssemblyRepExport.h"
#include "ZEMBFilePath.h"
#include "ZEMBHashMap.h"
#include "ZEMBHashSet.h"
#include "ZEMBIdentifier.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"

class ZEMB_ASSEMBLYREP_API ZEMBDefaultAssemblyExporter : public ZEMBAssemblyExporter
{
public:
    // Public names for derived readers and their users; nothing in the
    // library reads them.
    static const ZEMBString ZEMB_FORCE_EXACT_STORAGE_NAME;
    static const ZEMBString ZEMB_GET_EXACT_STORAGE_NAME;

    // `document` is the source document; it is not owned.
    explicit ZEMBDefaultAssemblyExporter(ZEMBDocument& document);
    ~ZEMBDefaultAssemblyExporter() override;

    ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*& exporter) override;

    ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) override;
    ZEMBResult GetComponentsCount(int& count) override;
    ZEMBResult GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component) override;
    ZEMBResult GetComponent(int index, ZEMBIdentifier& component) override;
    ZEMBResult GetInstanceName(const ZEMBIdentifier& component, ZEMBString& name) override;
    ZEMBResult GetInstanceId(const ZEMBIdentifier& component, ZEMBString& id) override;
    ZEMBResult GetTransform(const ZEMBIdentifier& component, double* const matrix, double& scale) override;
    ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) override;
    // The name stored in m_definitionNames for `definition`, or "Part" /
    // "Assembly" followed by m_definitionCounter. ZEMB_E_FAIL only when the
    // stored name is empty.
    ZEMBResult GetDefinitionName(const ZEMBIdentifier& definition, ZEMBString& name) override;
    // The source document's type, for every definition.
    ZEMBResult GetDefinitionDocumentType(const ZEMBIdentifier& definition, ZEMBString& type) override;
    // Parts under `definition` not counted before by this exporter. A part
    // counts once over the exporter's life. A sub-assembly that is already
    // being walked (the assembly contains itself), or one nested deeper than
    // MaxSubAssemblyDepth, is not walked again: it counts 0 and answers
    // ZEMB_E_FAIL. Within one count a shared sub-assembly is walked once:
    // once all its parts are counted, every further use of it counts 0 and
    // answers what its walk answered, as a second walk would.
    ZEMBResult GetUniquePartsCount(const ZEMBIdentifier& definition, int& partCount) override;
    // Parts of the whole assembly not counted before by this exporter; the
    // result is that of the last structural question asked, or ZEMB_E_FAIL
    // when sub-assemblies nested deeper than MaxSubAssemblyDepth were left
    // out of the count.
    ZEMBResult GetUniquePartsCount(int& partCount) override;
    ZEMBResult IsGeneratedComponent(const ZEMBIdentifier& component, bool& isGenerated) override;

    // `componentPath` as the source assembly stores it, resolved against
    // the source document's file path (a relative path lands in that file's
    // directory). ZEMB_E_NO_DOCUMENT, with `resolvedPath` untouched, without
    // a document.
    ZEMBResult ResolveComponentPath(ZEMBFilePath& componentPath, ZEMBFilePath& resolvedPath);

    static constexpr int MaxSubAssemblyDepth = 1024;

private:
    // One sub-assembly being walked by GetUniquePartsCount; frames live on
    // the call stack and are chained from the innermost one.
    struct WalkFrame {
        std::uint64_t entityHandle;
        WalkFrame* outer;
        int depth;
        // False when what the walk answers depends on the way it came (a
        // cycle or the depth bound was met below) or a reader's own count
        // answered for a definition below: the walk is then not remembered.
        bool repeatable;
    };
    // What this class's GetUniquePartsCount(definition, ...) last answered,
    // so that the walk above it can tell its answer from a reader's.
    struct CountAnswer {
        std::uint64_t entityHandle;
        int partCount;
        std::int32_t code;
        std::uint64_t serial;
    };

    ZEMBResult CountDefinition(const ZEMBIdentifier& definition, int& partCount);
    // Ends one count entered through either overload: the walked set is
    // dropped when the outermost returns, because a reader's structure may
    // change between counts.
    void LeaveCount();

    ZEMBHashSet<std::uint64_t> m_uniqueParts;

protected:
    // A reader that knows better names stores them in m_definitionNames;
    // this class only reads them (and m_definitionCounter).
    std::int32_t m_definitionCounter;
    ZEMBHashMap<ZEMBIdentifier, ZEMBString> m_definitionNames;

private:
    // The innermost sub-assembly of the running count, null outside one.
    // Kept in the object because the recursion goes through the virtual
    // GetUniquePartsCount, whose signature cannot carry the path.
    WalkFrame* m_walkTop;
    // Sub-assemblies walked to the end in the running count, with the result
    // of their walk; all their parts are in m_uniqueParts.
    ZEMBHashMap<std::uint64_t, std::int32_t> m_walkedSubAssemblies;
    int m_countsRunning;
    bool m_depthCut;
    CountAnswer m_lastAnswer;
};
