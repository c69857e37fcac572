#include "ZEMBAssemblyCompPathFinder.h"

namespace
{

// Room for a dozen directories before the cache first grows.
constexpr int kExpectedDirectories = 12;
constexpr float kLoadFactor = 0.75f;

} // namespace

ZEMBAssemblyCompPathFinder::ZEMBAssemblyCompPathFinder(const ZEMBAssemblyCompPathFinder& other)
    : m_absoluteRootPath(other.m_absoluteRootPath), m_runtimeRootPath(other.m_runtimeRootPath),
      m_componentPath(other.m_componentPath), m_mode(other.m_mode), m_useDirReader(other.m_useDirReader),
      m_pathToDirMap(other.m_pathToDirMap), m_validExtensions(other.m_validExtensions),
      m_listRelativeCandidates(other.m_listRelativeCandidates)
{
}

ZEMBAssemblyCompPathFinder::ZEMBAssemblyCompPathFinder(const ZEMBFilePath& absoluteRootPath,
                                                       const ZEMBFilePath& runtimeRootPath,
                                                       const ZEMBFilePath& componentPath, int mode)
    : m_absoluteRootPath(absoluteRootPath), m_runtimeRootPath(runtimeRootPath), m_componentPath(componentPath),
      m_mode(mode), m_useDirReader(false), m_pathToDirMap(kExpectedDirectories), m_validExtensions(),
      m_listRelativeCandidates(false)
{
}

ZEMBAssemblyCompPathFinder::ZEMBAssemblyCompPathFinder(const ZEMBFilePath& componentPath)
    : m_absoluteRootPath(), m_runtimeRootPath(), m_componentPath(componentPath),
      m_mode(ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT), m_useDirReader(false), m_pathToDirMap(kExpectedDirectories),
      m_validExtensions(), m_listRelativeCandidates(false)
{
}

ZEMBAssemblyCompPathFinder::ZEMBAssemblyCompPathFinder(const ZEMBFilePath& componentPath,
                                                       ZEMBHashMap<ZEMBString, ZEMBDirReader*> pathToDirMap,
                                                       ZEMBDynamicArray<ZEMBString> validExtensions)
    : m_absoluteRootPath(), m_runtimeRootPath(), m_componentPath(componentPath),
      m_mode(ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT), m_useDirReader(validExtensions.Count() > 0),
      m_pathToDirMap(pathToDirMap), m_validExtensions(validExtensions), m_listRelativeCandidates(false)
{
    // The state is that of an empty 12-entry cache assigned from the earlier
    // finder's map: its slots, count and hash and equality functions, with
    // this finder's own load factor. Copying directly spares format
    // libraries, which build one finder per component, the allocation and
    // release of an empty table each time.
    m_pathToDirMap.m_loadFactor = kLoadFactor;
}

ZEMBAssemblyCompPathFinder::ZEMBAssemblyCompPathFinder(const ZEMBFilePath& absoluteRootPath,
                                                       const ZEMBFilePath& runtimeRootPath,
                                                       const ZEMBFilePath& componentPath, int mode,
                                                       ZEMBHashMap<ZEMBString, ZEMBDirReader*> pathToDirMap,
                                                       ZEMBDynamicArray<ZEMBString> validExtensions)
    : m_absoluteRootPath(absoluteRootPath), m_runtimeRootPath(runtimeRootPath), m_componentPath(componentPath),
      m_mode(mode), m_useDirReader(validExtensions.Count() > 0), m_pathToDirMap(pathToDirMap),
      m_validExtensions(validExtensions), m_listRelativeCandidates(m_useDirReader)
{
    m_pathToDirMap.m_loadFactor = kLoadFactor;
}

ZEMBAssemblyCompPathFinder::~ZEMBAssemblyCompPathFinder() = default;

ZEMBAssemblyCompPathFinder& ZEMBAssemblyCompPathFinder::operator=(const ZEMBAssemblyCompPathFinder& other)
{
    m_absoluteRootPath = other.m_absoluteRootPath;
    m_runtimeRootPath = other.m_runtimeRootPath;
    m_componentPath = other.m_componentPath;
    m_mode = other.m_mode;
    m_useDirReader = other.m_useDirReader;
    m_listRelativeCandidates = other.m_listRelativeCandidates;
    m_pathToDirMap = other.m_pathToDirMap;
    if (this != &other) {
        m_validExtensions = other.m_validExtensions;
    }
    return *this;
}

ZEMBHashMap<ZEMBString, ZEMBDirReader*> ZEMBAssemblyCompPathFinder::GetUpdatedPathToDirMap()
{
    return m_pathToDirMap;
}

void ZEMBReleaseDirReaders(ZEMBHashMap<ZEMBString, ZEMBDirReader*>& map)
{
    const ZEMBHashMap<ZEMBString, ZEMBDirReader*>& view = map;
    int slots = view.m_values.Count();
    for (int i = 0; i < slots; ++i) {
        ZEMBDirReader* reader = view.m_values[i];
        if (reader == nullptr) {
            continue;
        }
        // An outside caller may have stored one reader under several keys:
        // clear them all before it is destroyed, so it is destroyed once.
        for (int j = i; j < slots; ++j) {
            if (view.m_values[j] == reader) {
                map.m_values[j] = nullptr;
            }
        }
        delete reader;
    }
}
