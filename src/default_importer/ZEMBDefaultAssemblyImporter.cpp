#include "ZEMBDefaultAssemblyImporter.h"

#include <limits>

ZEMBDefaultAssemblyImporter::ZEMBDefaultAssemblyImporter(ZEMBDocument& document)
    : ZEMBAssemblyImporter(document), m_usedSavePaths(12), m_lastSuffixOfTakenPath(12)
{
    m_unnamedPartCounter = 0;
}

ZEMBDefaultAssemblyImporter::~ZEMBDefaultAssemblyImporter()
{
    m_usedSavePaths.Clear();
}

ZEMBResult ZEMBDefaultAssemblyImporter::DeclareLinks(ZEMBExportRepresentation* exportRepresentation,
                                                     ZEMBRepLinker* linker)
{
    ZEMBResult result = ZEMB_E_FAIL;
    if (exportRepresentation == nullptr) {
        return result;
    }
    // The framework pairs this importer with the assembly exporter of the
    // same translation, so the representation is one.
    ZEMBAssemblyExporter* exporter = static_cast<ZEMBAssemblyExporter*>(exportRepresentation);

    int count = 0;
    result = exporter->GetPartEntityWithComponentDefinitionPathCount(count);
    if (result == ZEMB_S_OK) {
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier partEntity;
            result = exporter->GetPartEntityWithComponentDefinitionPath(i, partEntity);
            if (result != ZEMB_S_OK) {
                continue;
            }
            ZEMBIdentifier path;
            result = exporter->GetComponentDefinitionPath(partEntity, path);
            if (result != ZEMB_S_OK) {
                continue;
            }
            result = AddComponentDefinitionPathToRepLinker(exporter, linker, path);
        }
    }

    // The second pass reports nothing: the first pass's result is the
    // operation's, whatever this one finds.
    ZEMBResult passResult = ZEMB_E_FAIL;
    int pathCount = 0;
    passResult = exporter->GetComponentDefinitionPathCount(pathCount);
    if (passResult == ZEMB_S_OK) {
        for (int j = 0; j < pathCount; ++j) {
            ZEMBIdentifier path;
            passResult = exporter->GetComponentDefinitionPath(j, path);
            if (passResult == ZEMB_S_OK) {
                passResult = AddComponentDefinitionPathToRepLinker(exporter, linker, path);
            }
        }
    }
    return result;
}

ZEMBResult ZEMBDefaultAssemblyImporter::AddComponentDefinitionPathToRepLinker(
    ZEMBAssemblyExporter* exporter, ZEMBRepLinker* linker, const ZEMBIdentifier& componentDefinitionPath)
{
    ZEMBResult result = ZEMB_E_FAIL;
    if (exporter == nullptr) {
        return result;
    }
    ZEMBIdentifier partEntity;
    result = exporter->GetPartEntity(componentDefinitionPath, partEntity);
    if (result == ZEMB_S_OK) {
        AddToRepLinker(linker, partEntity);
    }
    int length = 0;
    result = exporter->GetLength(componentDefinitionPath, length);
    if (result != ZEMB_S_OK) {
        return result;
    }
    // The exporter may move the index on (instances it folds together), so
    // the walk continues from where the call leaves it. An index moved
    // backwards would make the walk go round forever: a step that does not
    // advance ends it, as does the last representable index.
    int index = 0;
    while (index < length) {
        const int asked = index;
        ZEMBIdentifier instance;
        result = exporter->GetComponentInstance(componentDefinitionPath, index, instance);
        if (result == ZEMB_S_OK) {
            AddToRepLinker(linker, instance);
        }
        if (index < asked || index == std::numeric_limits<int>::max()) {
            break;
        }
        ++index;
    }
    return result;
}

void ZEMBDefaultAssemblyImporter::AddToRepLinker(ZEMBRepLinker* linker, const ZEMBIdentifier& entity)
{
    ZEMBIdentifier none;
    ZEMBIdentifiers targets;
    targets.add(entity);
    ZEMBRepLink link(none, targets);
    if (linker != nullptr) {
        linker->AddLink(link);
    }
}
