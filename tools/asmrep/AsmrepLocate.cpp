// asmrep locate: for every externally referenced component, the stored path
// and the file the component path finder finds for it. One finder per
// component; with --listing-cache the directory listings are handed from
// each finder to the next, so each directory is read once.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepJson.h"
#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBFileSystem.h"

namespace
{

// Records the candidates the finder tries, for --trace.
class TracingFileSystem : public ZEMBFileSystemWrapper
{
public:
    TracingFileSystem() : ZEMBFileSystemWrapper(ZEMBFileSystem::Real()) {}
    bool FileExists(const ZEMBString& path) override
    {
        m_tried.push_back(path.toUtf8());
        return m_target.FileExists(path);
    }
    bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override
    {
        m_tried.push_back("listing of " + directory.toUtf8());
        return m_target.ListFiles(directory, names);
    }
    std::vector<std::string> m_tried;
};

struct Reference {
    std::string m_referencingFile;
    std::string m_stored;
    std::string m_found; // empty: missing
    std::vector<std::string> m_tried;
    std::vector<std::string> m_alsoIn; // other search directories holding the same name
};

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

} // namespace

int AsmrepLocate(const std::vector<std::string>& args)
{
    AsmrepArguments parsed;
    std::string error;
    const char* usage = "usage: asmrep locate FILE [--search-path \"DIR;DIR\"] "
                        "[--mode relative-then-root|root-only|root-then-relative] [--old-root DIR] [--root DIR] "
                        "[--listing-cache] [--trace] [--json]";
    if (!AsmrepParse(args, {"listing-cache", "trace", "json"}, {"search-path", "mode", "old-root", "root"}, parsed,
                     error) ||
        parsed.m_positional.size() != 1) {
        std::fprintf(stderr, "asmrep locate: %s\n%s\n", error.empty() ? "expected one FILE" : error.c_str(), usage);
        return kExitUsage;
    }
    int mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT;
    std::string modeName = parsed.Get("mode", "relative-then-root");
    if (modeName == "relative-then-root") {
        mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT;
    } else if (modeName == "root-only") {
        mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY;
    } else if (modeName == "root-then-relative") {
        mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE;
    } else {
        std::fprintf(stderr, "asmrep locate: unknown --mode '%s'\n%s\n", modeName.c_str(), usage);
        return kExitUsage;
    }
    const std::string path = parsed.m_positional[0];
    const bool listing = parsed.Has("listing-cache");
    const bool trace = parsed.Has("trace");
    const bool json = parsed.Has("json");
    ZEMBString searchPath(AsmrepFinderPath(parsed.Get("search-path")).c_str());
    const std::string oldRoot = parsed.Get("old-root");
    const std::string root = parsed.Get("root");
    if (parsed.HasValue("search-path") && searchPath.length() == 0) {
        std::fprintf(stderr, "asmrep locate: --search-path is empty\n%s\n", usage);
        return kExitUsage;
    }

    TracingFileSystem tracing;
    ZEMBScopedFileSystem scope(tracing);
    ZEMBHashMap<ZEMBString, ZEMBDirReader*> listings(12);
    std::vector<Reference> references;
    ZEMBDynamicArray<ZEMBString> extensions;
    std::set<std::string> extensionSet;

    // The model follows each reference through the finder, so references
    // inside referenced files are found too.
    ZEMBStepModelOptions options;
    options.m_resolver = [&](const std::string& referencingFile, const std::string& stored) -> std::string {
        for (const Reference& known : references) {
            if (known.m_referencingFile == referencingFile && known.m_stored == stored) {
                return known.m_found;
            }
        }
        Reference reference;
        reference.m_referencingFile = referencingFile;
        reference.m_stored = stored;
        ZEMBFilePath componentPath{ZEMBString(stored.c_str())};
        ZEMBFilePath runtimeRoot{
            ZEMBString(AsmrepFinderPath(root.empty() ? ParentDirectory(referencingFile) : root).c_str())};
        ZEMBFilePath found;
        ZEMBResult result = ZEMB_E_FAIL;
        tracing.m_tried.clear();
        if (listing) {
            std::string extension = ExtensionOf(stored);
            if (!extension.empty() && extensionSet.insert(extension).second) {
                extensions.Add(ZEMBString(extension.c_str()));
            }
            ZEMBAssemblyCompPathFinder finder(componentPath, listings, extensions);
            ZEMBString walk = searchPath.length() > 0 ? searchPath : runtimeRoot.GetPath();
            result = finder.GetActualStoragePathUsingSearchPath(walk, found);
            listings = finder.GetUpdatedPathToDirMap();
        } else {
            ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(ZEMBString(oldRoot.c_str())), runtimeRoot, componentPath,
                                              mode);
            if (searchPath.length() > 0) {
                result = finder.GetActualStoragePathUsingSearchPath(searchPath, found);
            } else {
                result = finder.GetActualStoragePath(found);
            }
        }
        reference.m_tried = tracing.m_tried;
        if (result == ZEMB_S_OK) {
            reference.m_found = AsmrepDisplayPath(AsmrepUtf8(found.GetPath()));
        }
        references.push_back(reference);
        return reference.m_found;
    };

    AsmrepAssembly assembly;
    bool opened = AsmrepOpen(path, options, assembly, error);
    // The listings' readers are ours to release once no finder needs them.
    ZEMBReleaseDirReaders(listings);
    if (!opened) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitFailure;
    }

    // The first directory of the search path that holds a name wins; the
    // user should still hear about the others.
    std::vector<std::string> directories;
    {
        ZEMBStringTokenizer tokens(searchPath, u';');
        for (int i = 0; i < tokens.GetTokenCount(); ++i) {
            ZEMBString token;
            tokens.GetToken(i, token);
            if (token.length() > 0) {
                directories.push_back(AsmrepDisplayPath(token.toUtf8()));
            }
        }
    }
    int missing = 0;
    for (Reference& reference : references) {
        if (reference.m_found.empty()) {
            ++missing;
            continue;
        }
        std::string name = AsmrepUtf8(ZEMBFilePath(ZEMBString(reference.m_found.c_str())).GetName());
        for (const std::string& directory : directories) {
            std::string candidate = (std::filesystem::path(directory) / name).lexically_normal().string();
            std::error_code status;
            if (std::filesystem::is_regular_file(candidate, status) &&
                !std::filesystem::equivalent(candidate, reference.m_found, status)) {
                reference.m_alsoIn.push_back(candidate);
            }
        }
    }

    if (json) {
        AsmrepJson out;
        out.BeginObject();
        out.Key("file");
        out.Value(path);
        out.Key("references");
        out.BeginArray();
        for (const Reference& reference : references) {
            out.BeginObject();
            out.Key("stored");
            out.Value(reference.m_stored);
            out.Key("referenced_by");
            out.Value(reference.m_referencingFile);
            out.Key("status");
            out.Value(reference.m_found.empty() ? "missing" : "found");
            out.Key("found");
            if (reference.m_found.empty()) {
                out.Null();
            } else {
                out.Value(reference.m_found);
            }
            if (!reference.m_alsoIn.empty()) {
                out.Key("also_in");
                out.BeginArray();
                for (const std::string& other : reference.m_alsoIn) {
                    out.Value(other);
                }
                out.EndArray();
            }
            if (trace || reference.m_found.empty()) {
                out.Key("candidates");
                out.BeginArray();
                for (const std::string& tried : reference.m_tried) {
                    out.Value(AsmrepDisplayPath(tried));
                }
                out.EndArray();
            }
            out.EndObject();
        }
        out.EndArray();
        out.Key("summary");
        out.BeginObject();
        out.Key("references");
        out.Value(references.size());
        out.Key("found");
        out.Value(references.size() - static_cast<std::size_t>(missing));
        out.Key("missing");
        out.Value(missing);
        out.EndObject();
        out.EndObject();
        std::printf("%s\n", out.Text().c_str());
        // Scripts read standard output; the user still hears of duplicates.
        for (const Reference& reference : references) {
            for (const std::string& other : reference.m_alsoIn) {
                std::fprintf(stderr, "asmrep: warning: %s is also in %s; using %s\n", reference.m_stored.c_str(),
                             other.c_str(), reference.m_found.c_str());
            }
        }
    } else {
        for (const Reference& reference : references) {
            std::printf("%s -> %s\n", reference.m_stored.c_str(),
                        reference.m_found.empty() ? "missing" : reference.m_found.c_str());
            if (trace && !reference.m_found.empty()) {
                for (const std::string& tried : reference.m_tried) {
                    std::printf("    tried %s\n", AsmrepDisplayPath(tried).c_str());
                }
            }
            for (const std::string& other : reference.m_alsoIn) {
                std::fprintf(stderr, "asmrep: warning: %s is also in %s; using %s\n", reference.m_stored.c_str(),
                             other.c_str(), reference.m_found.c_str());
            }
        }
        std::fflush(stdout);
        for (const Reference& reference : references) {
            if (!reference.m_found.empty()) {
                continue;
            }
            std::fprintf(stderr, "asmrep: %s: referenced file %s is missing\n", reference.m_referencingFile.c_str(),
                         reference.m_stored.c_str());
            if (trace) {
                for (const std::string& tried : reference.m_tried) {
                    std::fprintf(stderr, "    tried %s\n", AsmrepDisplayPath(tried).c_str());
                }
            }
        }
        std::printf("%zu references: %zu found, %d missing\n", references.size(),
                    references.size() - static_cast<std::size_t>(missing), missing);
    }
    return missing > 0 ? kExitFailure : kExitOk;
}
