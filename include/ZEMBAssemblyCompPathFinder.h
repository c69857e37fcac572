// Locates the file that actually stores one component of an assembly. The
// assembly recorded the component under a path that held when it was written;
// at translation time the file may lie below another root, directly in a
// runtime root directory, or in one of the directories of a search path.
// Format libraries create one finder per component and ask
// GetActualStoragePath or GetActualStoragePathUsingSearchPath; nothing inside
// this library uses the class.
//
// The finder can keep a cache of directory listings (a ZEMBDirReader per
// directory) instead of testing whether each candidate file exists. The cache
// is handed from one finder to the next through GetUpdatedPathToDirMap and the
// constructor that takes a map, so each directory is read once per chain.
// Finders never destroy the readers: the code that holds the last map of a
// chain calls ZEMBReleaseDirReaders once the listings are no longer wanted.
#pragma once

#include "ZEMBAssemblyRepExport.h"
#include "ZEMBDirReader.h"
#include "ZEMBDynamicArray.h"
#include "ZEMBFilePath.h"
#include "ZEMBHashMap.h"
#include "ZEMBMemoryManager.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"

class ZEMBAssemblyCompPathFinderTestAccess;

class ZEMB_ASSEMBLYREP_API ZEMBAssemblyCompPathFinder
{
public:
    ZEMB_MEMORY_OPERATORS

    // Orders of the strategies tried by GetActualStoragePath. Any other mode
    // makes it fail without trying anything.
    static constexpr int ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT = 0;
    static constexpr int ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY = 1;
    static constexpr int ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE = 2;

    // The copy shares the cached readers of `other`.
    ZEMBAssemblyCompPathFinder(const ZEMBAssemblyCompPathFinder& other);
    // `absoluteRootPath` is the root the stored `componentPath` was written
    // under (may be empty), `runtimeRootPath` the directory that stands for it
    // now (empty: the current directory). The mode is stored unchecked.
    ZEMBAssemblyCompPathFinder(const ZEMBFilePath& absoluteRootPath, const ZEMBFilePath& runtimeRootPath,
                               const ZEMBFilePath& componentPath, int mode);
    // Both roots empty, mode ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT.
    explicit ZEMBAssemblyCompPathFinder(const ZEMBFilePath& componentPath);
    // As above, continuing the listing cache `pathToDirMap` of an earlier
    // finder. Listings are used (instead of existence tests) when
    // `validExtensions` is not empty; new readers keep only those extensions.
    ZEMBAssemblyCompPathFinder(const ZEMBFilePath& componentPath, ZEMBHashMap<ZEMBString, ZEMBDirReader*> pathToDirMap,
                               ZEMBDynamicArray<ZEMBString> validExtensions);
    // Roots and mode as the second constructor, continuing the listing cache
    // `pathToDirMap` of an earlier finder. With a non-empty `validExtensions`
    // every candidate of every strategy, the relative ones too, is looked up
    // in the cached listing of its directory: no file's existence is tested,
    // and each directory is read once per cache. An empty list makes it a
    // finder of the existence way that carries the cache on unchanged.
    ZEMBAssemblyCompPathFinder(const ZEMBFilePath& absoluteRootPath, const ZEMBFilePath& runtimeRootPath,
                               const ZEMBFilePath& componentPath, int mode,
                               ZEMBHashMap<ZEMBString, ZEMBDirReader*> pathToDirMap,
                               ZEMBDynamicArray<ZEMBString> validExtensions);
    // Leaves every cached reader alive.
    virtual ~ZEMBAssemblyCompPathFinder();
    ZEMBAssemblyCompPathFinder& operator=(const ZEMBAssemblyCompPathFinder& other);

    // A copy of the cache with every listing read so far, for the next finder.
    ZEMBHashMap<ZEMBString, ZEMBDirReader*> GetUpdatedPathToDirMap();

    // Tries the strategies in the order of the mode. ZEMB_E_FAIL when nothing
    // is found; `out` then holds the last candidate tested, if any.
    ZEMBResult GetActualStoragePath(ZEMBFilePath& out);
    // Takes each directory of the ";"-separated `searchPath`, and then each of
    // its parents, as the runtime root in turn. The runtime root the finder
    // was built with is gone afterwards (left empty), unless `searchPath` is
    // empty.
    ZEMBResult GetActualStoragePathUsingSearchPath(ZEMBString& searchPath, ZEMBFilePath& out);

    // No candidate longer than this many units is formed or tested: no
    // system the finder runs on opens a longer path (PATH_MAX). And one
    // lookup spends on all its candidates at most a fixed multiple of the
    // length of its input (the stored path, the roots, the search path) plus
    // a floor that ordinary lookups stay far below; past that it finds
    // nothing more. So a hostile stored path or search path costs in
    // proportion to its length.
    static constexpr int ZEMB_COMP_PATH_MAX_CANDIDATE_LENGTH = 4096;

private:
    friend class ZEMBAssemblyCompPathFinderTestAccess;

    ZEMBResult GetRelativeFilePath(ZEMBFilePath& out);
    ZEMBResult GetRelativePath(ZEMBFilePath& out);
    ZEMBResult GetRelativePathAbsoluteRootPathMissing(ZEMBFilePath& out);
    ZEMBResult GetRuntimeRootDirPath(ZEMBString& out);
    ZEMBResult GetRuntimeRootFilePath(ZEMBFilePath& out);
    ZEMBResult GetRuntimeRootFilePathFromDirectory(ZEMBString directory, ZEMBString name, ZEMBFilePath& out);

    // The search-path walk in the listing way (ZEMBSearchPathListingWalk.h).
    class SearchPathListingWalk;

    // The listing way of GetRuntimeRootFilePathFromDirectory, without
    // copying its texts. `cached` is false when the map kept no room for a
    // new reader, which was then read for this lookup alone.
    bool FindInListing(const ZEMBString& directory, const ZEMBString& name, ZEMBFilePath& out, bool& cached);
    // The runtime root as the strategies join onto it: ".\" when it is empty.
    ZEMBString RuntimeRootText() const;
    // Whether the relative candidate `directory` + `name` (`directory` ends
    // with "\") is there: by its existence, or in the listing way through
    // the directory's cached listing, which then gives `out` the name as
    // listed. `out` receives the candidate first in either way.
    bool RelativeCandidateExists(const ZEMBString& directory, const ZEMBString& name, ZEMBFilePath& out);

    ZEMBFilePath m_absoluteRootPath;
    ZEMBFilePath m_runtimeRootPath;
    ZEMBFilePath m_componentPath;
    int m_mode;
    bool m_useDirReader;
    // Key: a directory text ending with "\"; value: its listing, shared by
    // every copy of the map and never destroyed by a finder.
    ZEMBHashMap<ZEMBString, ZEMBDirReader*> m_pathToDirMap;
    ZEMBDynamicArray<ZEMBString> m_validExtensions;
    // True when the relative strategies look their candidates up in the
    // listings too (the constructor with roots, mode and map); the finders
    // of the other constructors test those candidates' existence.
    bool m_listRelativeCandidates;
};

// Destroys every reader that `map` points to (each one once, even if several
// keys share it) and sets those values of `map` to null. Meant for the code
// holding the last map of a chain of finders, once no finder needs it.
//
// Only `map` itself is cleared. Every other map that shared those readers -
// finders copied from the same chain, maps returned earlier by
// GetUpdatedPathToDirMap, copies of `map` made before the call - still holds
// the old pointers, which now dangle: such maps and finders must not be used
// for lookups afterwards (destroying them is fine, as that never touches the
// readers). `map` itself stays usable: a later lookup through it reads the
// directory again.
ZEMB_ASSEMBLYREP_API void ZEMBReleaseDirReaders(ZEMBHashMap<ZEMBString, ZEMBDirReader*>& map);
