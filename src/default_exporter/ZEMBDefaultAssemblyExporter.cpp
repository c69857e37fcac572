#include "ZEMBDefaultAssemblyExporter.h"

#include "../foundation/ZEMBRepTypeConstants.h"

#include "ZEMBFile.h"

// Built after this file's representation types, and destroyed before them.
const ZEMBString ZEMBDefaultAssemblyExporter::ZEMB_FORCE_EXACT_STORAGE_NAME(u"ZEMB_FORCE_EXACT_STORAGE_NAME");
const ZEMBString ZEMBDefaultAssemblyExporter::ZEMB_GET_EXACT_STORAGE_NAME(u"ZEMB_GET_EXACT_STORAGE_NAME");

ZEMBDefaultAssemblyExporter::ZEMBDefaultAssemblyExporter(ZEMBDocument& document)
    : ZEMBAssemblyExporter(document), m_uniqueParts(17, true), m_definitionCounter(1), m_definitionNames(12),
      m_walkTop(nullptr), m_walkedSubAssemblies(12), m_countsRunning(0), m_depthCut(false), m_lastAnswer{0, 0, 0, 0}
{
}

ZEMBDefaultAssemblyExporter::~ZEMBDefaultAssemblyExporter()
{
    m_uniqueParts.Clear();
    m_definitionCounter = 0;
}

// The structural questions only a format reader can answer.
ZEMBResult ZEMBDefaultAssemblyExporter::GetAttributeExporter(ZEMBAttributeExporter*&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::GetComponentsCount(const ZEMBIdentifier&, int&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::GetComponentsCount(int&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::GetComponent(const ZEMBIdentifier&, int, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::GetComponent(int, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::GetInstanceName(const ZEMBIdentifier&, ZEMBString&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::GetInstanceId(const ZEMBIdentifier&, ZEMBString&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::GetTransform(const ZEMBIdentifier&, double* const, double&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::GetDefinition(const ZEMBIdentifier&, ZEMBIdentifier&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}
ZEMBResult ZEMBDefaultAssemblyExporter::IsGeneratedComponent(const ZEMBIdentifier&, bool&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}

ZEMBResult ZEMBDefaultAssemblyExporter::GetUniquePartsCount(int& partCount)
{
    if (m_countsRunning++ == 0) {
        m_depthCut = false;
    }
    partCount = 0;
    // Left at 0 by a reader that does not answer, so nothing is walked.
    int count = 0;
    ZEMBResult result = GetComponentsCount(count);
    for (int i = 0; i < count; ++i) {
        ZEMBIdentifier component;
        result = GetComponent(i, component);
        if (result != ZEMB_S_OK || !component.IsValid()) {
            continue;
        }
        ZEMBIdentifier definition;
        result = GetDefinition(component, definition);
        if (result != ZEMB_S_OK || !definition.IsValid()) {
            continue;
        }
        // Only the structural questions decide the result: a sub-assembly
        // that fails to count still contributes the parts it counted.
        int parts = 0;
        GetUniquePartsCount(definition, parts);
        partCount += parts;
    }
    // A count that left out nested sub-assemblies is not a success, whatever
    // the last question answered.
    if (m_depthCut) {
        result = ZEMB_E_FAIL;
    }
    LeaveCount();
    return result;
}

ZEMBResult ZEMBDefaultAssemblyExporter::GetUniquePartsCount(const ZEMBIdentifier& definition, int& partCount)
{
    if (m_countsRunning++ == 0) {
        m_depthCut = false;
    }
    ZEMBResult result = CountDefinition(definition, partCount);
    m_lastAnswer = CountAnswer{definition.GetEntityHandle(), partCount, static_cast<std::int32_t>(result),
                               m_lastAnswer.serial + 1};
    LeaveCount();
    return result;
}

void ZEMBDefaultAssemblyExporter::LeaveCount()
{
    if (--m_countsRunning == 0 && m_walkedSubAssemblies.m_count > 0) {
        m_walkedSubAssemblies = ZEMBHashMap<std::uint64_t, std::int32_t>(12);
    }
}

ZEMBResult ZEMBDefaultAssemblyExporter::CountDefinition(const ZEMBIdentifier& definition, int& partCount)
{
    bool isSubAssembly = false;
    ZEMBResult result = IsSubAssembly(definition, isSubAssembly);
    if (result != ZEMB_S_OK) {
        partCount = 0;
        return result;
    }

    const std::uint64_t handle = definition.GetEntityHandle();
    if (!isSubAssembly) {
        if (m_uniqueParts.Find(handle) < 0) {
            m_uniqueParts.Add(handle);
            partCount = 1;
        } else {
            partCount = 0;
        }
        return ZEMB_S_OK;
    }

    // A sub-assembly that contains itself, directly or through others,
    // would otherwise be walked until the stack runs out. Its parts are all
    // reached through the outer walk of the same sub-assembly.
    for (const WalkFrame* frame = m_walkTop; frame != nullptr; frame = frame->outer) {
        if (frame->entityHandle == handle) {
            m_walkTop->repeatable = false;
            partCount = 0;
            return ZEMB_E_FAIL;
        }
    }
    // Walked before in this count: a second walk would ask the same
    // questions, get the same answers and find every part counted already.
    // (A table left short of memory is not consulted: every walk is then
    // made, as without it.)
    const bool memo = m_walkedSubAssemblies.Capacity() > 0 &&
                      m_walkedSubAssemblies.m_values.Count() == m_walkedSubAssemblies.Capacity() &&
                      m_walkedSubAssemblies.m_used.Count() == m_walkedSubAssemblies.Capacity();
    const int walked = memo ? m_walkedSubAssemblies.Find(handle) : -1;
    if (walked >= 0) {
        partCount = 0;
        return m_walkedSubAssemblies.m_values[walked];
    }
    const int depth = m_walkTop != nullptr ? m_walkTop->depth + 1 : 1;
    if (depth > MaxSubAssemblyDepth) {
        m_depthCut = true;
        m_walkTop->repeatable = false;
        partCount = 0;
        return ZEMB_E_FAIL;
    }

    int count = 0;
    GetComponentsCount(definition, count);
    if (count <= 0) {
        partCount = 0;
        return result;
    }

    WalkFrame frame{handle, m_walkTop, depth, true};
    m_walkTop = &frame;
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        ZEMBIdentifier component;
        result = GetComponent(definition, i, component);
        if (result != ZEMB_S_OK || !component.IsValid()) {
            continue;
        }
        ZEMBIdentifier componentDefinition;
        result = GetDefinition(component, componentDefinition);
        if (result != ZEMB_S_OK) {
            continue;
        }
        // Not tested for validity: the reader decides what an invalid
        // definition counts, through IsSubAssembly.
        int parts = 0;
        const std::uint64_t before = m_lastAnswer.serial;
        result = GetUniquePartsCount(componentDefinition, parts);
        if (m_lastAnswer.serial == before || m_lastAnswer.entityHandle != componentDefinition.GetEntityHandle() ||
            m_lastAnswer.partCount != parts || m_lastAnswer.code != static_cast<std::int32_t>(result)) {
            // The reader's own count answered: it may answer differently the
            // next time, so this walk must be made again.
            frame.repeatable = false;
        }
        sum += parts;
    }
    m_walkTop = frame.outer;
    if (frame.repeatable) {
        if (memo) {
            m_walkedSubAssemblies.Add(handle, static_cast<std::int32_t>(result));
        }
    } else if (frame.outer != nullptr) {
        frame.outer->repeatable = false;
    }
    partCount = sum;
    return result;
}

ZEMBResult ZEMBDefaultAssemblyExporter::GetDefinitionName(const ZEMBIdentifier& definition, ZEMBString& name)
{
    ZEMBResult result = ZEMB_E_FAIL;
    ZEMBString answer;
    int slot = m_definitionNames.Find(definition);
    if (slot >= 0) {
        answer = m_definitionNames.m_values[slot];
    } else {
        bool isSubAssembly = false;
        IsSubAssembly(definition, isSubAssembly);
        answer = ZEMBString(isSubAssembly ? u"Assembly" : u"Part") + ZEMBStringFromInteger(m_definitionCounter);
        // A reader's IsSubAssembly may have stored a name meanwhile; the
        // generated one takes its place, but no entry is made here.
        slot = m_definitionNames.Find(definition);
        if (slot >= 0) {
            m_definitionNames.m_values[slot] = answer;
        }
    }
    name = answer;
    if (answer.length() > 0) {
        result = ZEMB_S_OK;
    }
    return result;
}

ZEMBResult ZEMBDefaultAssemblyExporter::GetDefinitionDocumentType(const ZEMBIdentifier&, ZEMBString& type)
{
    ZEMBResult result = ZEMB_E_FAIL;
    // The document the exporter was built over, even when a reader's
    // GetDocument answers otherwise.
    if (m_document != nullptr) {
        result = m_document->GetType(type);
    }
    return result;
}

ZEMBResult ZEMBDefaultAssemblyExporter::ResolveComponentPath(ZEMBFilePath& componentPath, ZEMBFilePath& resolvedPath)
{
    ZEMBDocument* document = GetDocument();
    if (document == nullptr) {
        return ZEMB_E_NO_DOCUMENT;
    }
    ZEMBFilePath documentFilePath;
    ZEMBFileHandle file(nullptr);
    document->GetFileHandle(file);
    if (file.IsValid()) {
        file->GetFilePath(documentFilePath);
    }
    // The file's own path is the base: resolving keeps its directory part.
    resolvedPath = componentPath.ResolveAgainst(documentFilePath);
    return ZEMB_S_OK;
}
