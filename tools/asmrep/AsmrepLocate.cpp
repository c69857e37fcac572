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
#include "AsmrepFinder.h"

namespace
{

struct Reference : AsmrepFinder::Reference {
    std::vector<std::string> m_alsoIn; // other search directories holding the same name
};

} // namespace

int AsmrepLocate(const std::vector<std::string>& args)
{
    AsmrepArguments parsed;
    std::string error;
    const std::string usage = std::string("usage: asmrep locate FILE ") + kAsmrepFinderUsage + " [--trace] [--json]";
    std::vector<std::string> flags = kAsmrepFinderFlags;
    flags.insert(flags.end(), {"trace", "json"});
    AsmrepFinderSettings settings;
    if (!AsmrepParse(args, flags, kAsmrepFinderValues, parsed, error) || parsed.m_positional.size() != 1 ||
        !AsmrepFinderSettingsFrom(parsed, settings, error)) {
        std::fprintf(stderr, "asmrep locate: %s\n%s\n", error.empty() ? "expected one FILE" : error.c_str(),
                     usage.c_str());
        return kExitUsage;
    }
    const std::string path = parsed.m_positional[0];
    const bool trace = parsed.Has("trace");
    const bool json = parsed.Has("json");
    ZEMBString searchPath(AsmrepFinderPath(settings.m_searchPath).c_str());

    // The model follows each reference through the finder, so references
    // inside referenced files are found too.
    AsmrepFinder finder(settings);
    AsmrepAssembly assembly;
    if (!finder.Open(path, ZEMBStepModelOptions(), assembly, error)) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitFailure;
    }
    std::vector<Reference> references;
    for (const AsmrepFinder::Reference& found : finder.References()) {
        Reference reference;
        static_cast<AsmrepFinder::Reference&>(reference) = found;
        references.push_back(reference);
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
