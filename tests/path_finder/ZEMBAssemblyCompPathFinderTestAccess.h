// Reaches the path finder's private strategies and members, so tests can
// drive one strategy at a time and the benchmark can combine the listing
// cache with a mode that the public constructors do not offer together.
#pragma once

#include "ZEMBAssemblyCompPathFinder.h"

// Gives static access to a finder's private methods and members. The class keeps no state of its
// own: a call on a strategy hands its arguments straight to the finder and returns the finder's
// result unchanged, so what a lookup changes stays in the finder passed in. A test can set the
// mode or the runtime root first and then run one strategy on the same object.
class ZEMBAssemblyCompPathFinderTestAccess
{
public:
    using Finder = ZEMBAssemblyCompPathFinder;
    using Cache = ZEMBHashMap<ZEMBString, ZEMBDirReader*>;

    static ZEMBResult GetRelativeFilePath(Finder& finder, ZEMBFilePath& out) { return finder.GetRelativeFilePath(out); }
    static ZEMBResult GetRelativePath(Finder& finder, ZEMBFilePath& out) { return finder.GetRelativePath(out); }
    static ZEMBResult GetRelativePathAbsoluteRootPathMissing(Finder& finder, ZEMBFilePath& out)
    {
        return finder.GetRelativePathAbsoluteRootPathMissing(out);
    }
    static ZEMBResult GetRuntimeRootDirPath(Finder& finder, ZEMBString& out)
    {
        return finder.GetRuntimeRootDirPath(out);
    }
    static ZEMBResult GetRuntimeRootFilePath(Finder& finder, ZEMBFilePath& out)
    {
        return finder.GetRuntimeRootFilePath(out);
    }
    static ZEMBResult GetRuntimeRootFilePathFromDirectory(Finder& finder, const ZEMBString& directory,
                                                          const ZEMBString& name, ZEMBFilePath& out)
    {
        return finder.GetRuntimeRootFilePathFromDirectory(directory, name, out);
    }

    // The path, map and extension accessors return references into the finder. They must not
    // outlive it, and they show what later calls change; a test that needs a before and after has
    // to copy the values.
    static const ZEMBFilePath& AbsoluteRoot(const Finder& finder) { return finder.m_absoluteRootPath; }
    static const ZEMBFilePath& RuntimeRoot(const Finder& finder) { return finder.m_runtimeRootPath; }
    static const ZEMBFilePath& ComponentPath(const Finder& finder) { return finder.m_componentPath; }
    static int Mode(const Finder& finder) { return finder.m_mode; }
    static bool UsesDirReader(const Finder& finder) { return finder.m_useDirReader; }
    static const Cache& PathToDirMap(const Finder& finder) { return finder.m_pathToDirMap; }
    static const ZEMBDynamicArray<ZEMBString>& ValidExtensions(const Finder& finder)
    {
        return finder.m_validExtensions;
    }

    // Replaces only the mode: roots, extensions and cached listings stay as the constructor left
    // them.
    static void SetMode(Finder& finder, int mode) { finder.m_mode = mode; }
    static void SetRuntimeRoot(Finder& finder, const ZEMBFilePath& root) { finder.m_runtimeRootPath = root; }
};
