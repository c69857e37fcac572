#include "AsmrepFinder.h"

#include <filesystem>

const std::vector<std::string> kAsmrepFinderFlags = {"listing-cache"};
const std::vector<std::string> kAsmrepFinderValues = {"search-path", "mode", "old-root", "root"};
const char* const kAsmrepFinderUsage =
    "[--search-path \"DIR;DIR\"] [--mode relative-then-root|root-only|root-then-relative] "
    "[--old-root DIR] [--root DIR] [--listing-cache]";

namespace
{

std::string ParentDirectory(const std::string& file)
{
    std::string parent = std::filesystem::path(file).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

std::string ExtensionOf(const std::string& stored)
{
    std::string name = AsmrepUtf8(ZEMBFilePath(ZEMBString(stored.c_str())).GetName());
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

const char* ModeName(int mode)
{
    switch (mode) {
    case ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY: return "root-only";
    case ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE: return "root-then-relative";
    default: return "relative-then-root";
    }
}

} // namespace

bool AsmrepFinderSettingsFrom(const AsmrepArguments& parsed, AsmrepFinderSettings& settings, std::string& error)
{
    std::string mode = parsed.Get("mode", "relative-then-root");
    if (mode == "relative-then-root") {
        settings.m_mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT;
    } else if (mode == "root-only") {
        settings.m_mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY;
    } else if (mode == "root-then-relative") {
        settings.m_mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE;
    } else {
        error = "unknown --mode '" + mode + "'";
        return false;
    }
    settings.m_searchPath = parsed.Get("search-path");
    if (parsed.HasValue("search-path") && settings.m_searchPath.empty()) {
        error = "--search-path is empty";
        return false;
    }
    settings.m_oldRoot = parsed.Get("old-root");
    settings.m_root = parsed.Get("root");
    settings.m_listing = parsed.Has("listing-cache");
    return true;
}

std::vector<std::string> AsmrepFinderArguments(const AsmrepFinderSettings& settings)
{
    std::vector<std::string> args;
    if (!settings.m_searchPath.empty()) {
        args.insert(args.end(), {"--search-path", settings.m_searchPath});
    }
    if (!settings.m_oldRoot.empty()) {
        args.insert(args.end(), {"--old-root", settings.m_oldRoot});
    }
    if (!settings.m_root.empty()) {
        args.insert(args.end(), {"--root", settings.m_root});
    }
    if (settings.m_mode != ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT) {
        args.insert(args.end(), {"--mode", ModeName(settings.m_mode)});
    }
    if (settings.m_listing) {
        args.push_back("--listing-cache");
    }
    return args;
}

bool AsmrepFinder::Tracing::FileExists(const ZEMBString& path)
{
    m_tried.push_back(path.toUtf8());
    return m_target.FileExists(path);
}

bool AsmrepFinder::Tracing::ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names)
{
    m_tried.push_back("listing of " + directory.toUtf8());
    return m_target.ListFiles(directory, names);
}

AsmrepFinder::AsmrepFinder(const AsmrepFinderSettings& settings) : m_settings(settings), m_listings(12)
{
}

AsmrepFinder::~AsmrepFinder()
{
    // The readers are ours once no finder needs them.
    ZEMBReleaseDirReaders(m_listings);
}

bool AsmrepFinder::Open(const std::string& path, ZEMBStepModelOptions options, AsmrepAssembly& assembly,
                        std::string& error)
{
    options.m_resolver = [this](const std::string& referencingFile, const std::string& stored) {
        return Resolve(referencingFile, stored);
    };
    return AsmrepOpen(path, options, assembly, error);
}

std::string AsmrepFinder::Resolve(const std::string& referencingFile, const std::string& stored)
{
    for (const Reference& known : m_references) {
        if (known.m_referencingFile == referencingFile && known.m_stored == stored) {
            return known.m_found;
        }
    }
    Reference reference;
    reference.m_referencingFile = referencingFile;
    reference.m_stored = stored;
    ZEMBScopedFileSystem scope(m_tracing);
    m_tracing.m_tried.clear();
    ZEMBString searchPath(AsmrepFinderPath(m_settings.m_searchPath).c_str());
    ZEMBFilePath componentPath{ZEMBString(stored.c_str())};
    ZEMBFilePath runtimeRoot{ZEMBString(
        AsmrepFinderPath(m_settings.m_root.empty() ? ParentDirectory(referencingFile) : m_settings.m_root).c_str())};
    ZEMBFilePath found;
    ZEMBResult result = ZEMB_E_FAIL;
    if (m_settings.m_listing) {
        // A finder built over a cache has no roots of its own: it looks
        // along the search path, or in the referencing file's folder.
        std::string extension = ExtensionOf(stored);
        if (!extension.empty() && m_extensionSet.insert(extension).second) {
            m_extensions.Add(ZEMBString(extension.c_str()));
        }
        ZEMBAssemblyCompPathFinder finder(componentPath, m_listings, m_extensions);
        ZEMBString walk = searchPath.length() > 0 ? searchPath : runtimeRoot.GetPath();
        result = finder.GetActualStoragePathUsingSearchPath(walk, found);
        m_listings = finder.GetUpdatedPathToDirMap();
    } else {
        ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(ZEMBString(AsmrepFinderPath(m_settings.m_oldRoot).c_str())),
                                          runtimeRoot, componentPath, m_settings.m_mode);
        result = searchPath.length() > 0 ? finder.GetActualStoragePathUsingSearchPath(searchPath, found)
                                         : finder.GetActualStoragePath(found);
    }
    reference.m_tried = m_tracing.m_tried;
    if (result == ZEMB_S_OK) {
        reference.m_found = AsmrepDisplayPath(AsmrepUtf8(found.GetPath()));
    }
    m_references.push_back(reference);
    return reference.m_found;
}
