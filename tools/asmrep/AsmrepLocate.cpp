// asmrep locate: for every externally referenced component of each file, the
// stored path and the file the component path finder finds for it. One finder per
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
#include "AsmrepFileList.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepMessages.h"

namespace
{

// Adds the duplicates to what the finder reports. Inside this namespace the plain name means this
// type, so the finder's own type is written out in full.
struct Reference : AsmrepFinder::Reference {
    std::vector<std::string> m_alsoIn; // other search directories holding the same name
};

struct LocateOptions {
    AsmrepFileArguments m_files;
    bool m_trace = false;
    bool m_json = false;
    AsmrepFinderSettings m_finder;
};

int LocateFile(const LocateOptions& options, AsmrepFileTurn& turn)
{
    const std::string& path = turn.File();
    const bool trace = options.m_trace;
    const bool json = options.m_json;
    AsmrepFinderSettings settings = options.m_finder;
    settings.m_traceCandidates = trace;
    std::string error;

    // The model follows each reference through the finder, so references
    // inside referenced files are found too; a part's file is read only as
    // far as it takes to tell that it names no file of its own.
    AsmrepFinder finder(settings);
    AsmrepAssembly assembly;
    ZEMBStepModelOptions model;
    model.m_referencesOnly = true;
    if (!finder.Open(path, model, assembly, error)) {
        return turn.Fail(error);
    }
    std::vector<Reference> references;
    for (const AsmrepFinder::Reference& found : finder.References()) {
        Reference reference;
        static_cast<AsmrepFinder::Reference&>(reference) = found;
        references.push_back(reference);
    }

    int missing = 0;
    for (Reference& reference : references) {
        if (reference.m_found.empty()) {
            ++missing;
            continue;
        }
        reference.m_alsoIn = finder.AlsoFoundIn(reference);
    }

    turn.Begin();
    if (json) {
        AsmrepJson out;
        out["file"] = path;
        AsmrepJson& list = out["references"] = AsmrepJson::array();
        for (const Reference& reference : references) {
            AsmrepJson& item = list.emplace_back(AsmrepJson::object());
            item["stored"] = reference.m_stored;
            item["referenced_by"] = reference.m_referencingFile;
            item["status"] = reference.m_found.empty() ? "missing" : "found";
            item["found"] = reference.m_found.empty() ? AsmrepJson() : AsmrepJson(reference.m_found);
            if (!reference.m_alsoIn.empty()) {
                item["also_in"] = reference.m_alsoIn;
            }
            if (trace || reference.m_found.empty()) {
                AsmrepJson& candidates = item["candidates"] = AsmrepJson::array();
                for (const std::string& tried : reference.m_tried) {
                    candidates.push_back(AsmrepDisplayPath(tried));
                }
            }
        }
        out["summary"] = {{"references", references.size()},
                          {"found", references.size() - static_cast<std::size_t>(missing)},
                          {"missing", missing}};
        AsmrepPrint("%s\n", AsmrepJsonText(out).c_str());
        // Scripts read standard output; the user still hears of duplicates.
        for (const Reference& reference : references) {
            for (const std::string& other : reference.m_alsoIn) {
                AsmrepWarning(std::string(), "%s is also in %s; using %s", reference.m_stored.c_str(), other.c_str(),
                              reference.m_found.c_str());
            }
        }
    } else {
        for (const Reference& reference : references) {
            AsmrepPrint("%s -> %s\n", AsmrepShown(reference.m_stored).c_str(),
                        reference.m_found.empty() ? "missing" : AsmrepShown(reference.m_found).c_str());
            // Every trace goes to standard output under its reference, found
            // or not; standard error says which are missing.
            if (trace) {
                for (const std::string& tried : reference.m_tried) {
                    AsmrepPrint("    tried %s\n", AsmrepShown(AsmrepDisplayPath(tried)).c_str());
                }
            }
            for (const std::string& other : reference.m_alsoIn) {
                AsmrepWarning(std::string(), "%s is also in %s; using %s", reference.m_stored.c_str(), other.c_str(),
                              reference.m_found.c_str());
            }
        }
        std::fflush(stdout);
        for (const Reference& reference : references) {
            if (!reference.m_found.empty()) {
                continue;
            }
            AsmrepError(reference.m_referencingFile, "referenced file %s is missing", reference.m_stored.c_str());
        }
        AsmrepPrint("%zu references: %zu found, %d missing\n", references.size(),
                    references.size() - static_cast<std::size_t>(missing), missing);
    }
    return missing > 0 ? kExitFailure : kExitOk;
}

// Over several files: each file's lines under a line naming it, or JSON
// Lines.
int RunLocate(const LocateOptions& options)
{
    return AsmrepForEachFile("locate", options.m_files,
                             options.m_json ? AsmrepFraming::kJsonLines : AsmrepFraming::kHeaders,
                             [&options](AsmrepFileTurn& turn) { return LocateFile(options, turn); });
}

} // namespace

void AsmrepAddLocate(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<LocateOptions>();
    CLI::App* command =
        AsmrepAddCommand(asmrep, "locate", "the file found for every externally referenced component, or \"missing\"");
    AsmrepAddFileArguments(*command, options->m_files);
    command->add_flag("--trace", options->m_trace, "every place looked in, for each reference");
    command->add_flag(
        "--json", options->m_json,
        "the references as one JSON object on standard output; over several files one line each (JSON Lines)");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunLocate(*options); });
}
