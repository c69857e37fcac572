// asmrep split: the whole-assembly translation into one assembly file plus
// one STEP file per unique part, the parts converted by worker processes
// that each run `asmrep part` for one part (or written into a plan of such
// commands). RunSplit reads as its phases; each is a function below.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Asmrep.h"
#include "AsmrepCommandLine.h"
#include "AsmrepCommon.h"
#include "AsmrepFinder.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepOutputFolder.h"
#include "AsmrepSplitManifest.h"
#include "AsmrepProgram.h"
#include "AsmrepSplitCaller.h"
#include "AsmrepSplitPartIndex.h"
#include "AsmrepSplitPlan.h"
#include "AsmrepSplitWorkers.h"
#include "AsmrepToolLog.h"
#include "StepFile.h"
#include "ZEMBConverter.h"
#include "ZEMBStepAssemblyWriter.h"
#include "ZEMBStepFiles.h"
#include "ZEMIConverterImpl.h"
#include "ZEMIDocumentImpl.h"
#include "AsmrepMessages.h"

namespace fs = std::filesystem;

namespace
{

// The command line reads into the library's settings; what only a caller
// in-process sets comes through AsmrepSplitCaller (progress, quiet) and
// AsmrepProgram (the worker program).
using SplitOptions = AsmrepSplitSettings;

// The files a split writes into OUTDIR, named after the source.
struct SplitFiles {
    std::string m_assembly;
    std::string m_manifest;
    std::string m_index; // the part index a --plan leaves for its commands
};

bool Quiet()
{
    const AsmrepSplitSettings* caller = AsmrepSplitCaller();
    return caller != nullptr && caller->m_quiet;
}

// The workers read the source again, each for its part: a pipe is read
// once.
bool IsRereadable(const std::string& source)
{
    std::error_code kindError;
    const fs::file_status sourceKind = fs::status(source, kindError);
    if (!kindError && !fs::is_regular_file(sourceKind) && !fs::is_directory(sourceKind)) {
        AsmrepError(source, "split needs a regular file, not a pipe or a device (its workers read it again)");
        return false;
    }
    return true;
}

SplitFiles FilesOf(const std::string& source, const fs::path& outdir)
{
    const std::string stem = fs::path(source).stem().string();
    // The assembly keeps the source's STEP extension as it is spelt, and
    // the parts take the assembly's.
    std::string extension = fs::path(source).extension().string();
    std::string lowered = extension;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lowered != ".stp" && lowered != ".step") {
        extension = ".stp";
    }
    // A source name that fits may not with another extension.
    SplitFiles files;
    files.m_assembly = (outdir / ZEMBStepFittingFileName(outdir.string(), stem, extension)).string();
    files.m_manifest = (outdir / ZEMBStepFittingFileName(outdir.string(), stem, ".manifest.json")).string();
    files.m_index = (outdir / ZEMBStepFittingFileName(outdir.string(), stem, ".parts.idx")).string();
    return files;
}

// --finish: the parts of the manifest the planned run left, each written
// when its file is complete and missing otherwise.
bool ReadPlannedParts(const std::string& manifestFile, std::vector<AsmrepPartState>& parts)
{
    std::string source;
    std::string assembly;
    std::string error;
    if (!AsmrepReadManifest(manifestFile, source, assembly, parts, error)) {
        AsmrepError(error);
        return false;
    }
    for (AsmrepPartState& state : parts) {
        bool complete = AsmrepStepFileComplete(state.m_part.m_file);
        state.m_status = complete ? "written" : "missing";
        state.m_error = complete ? std::string() : "part file not found or incomplete";
    }
    return true;
}

// No file the split writes may be one it reads, and --plan may name none
// the split writes itself.
bool OutputsAreFree(const SplitOptions& options, const SplitFiles& files, const std::vector<std::string>& inputs)
{
    for (const std::string& output : {files.m_assembly, files.m_manifest, options.m_plan}) {
        const std::string input = output.empty() ? std::string() : AsmrepInputAt(output, inputs);
        if (!input.empty()) {
            const std::string which = input == output ? std::string() : " (it is " + input + ")";
            AsmrepError(output, "refusing to write over a file the split reads%s; choose another %s", which.c_str(),
                        output == options.m_plan ? "--plan file" : "OUTDIR");
            return false;
        }
    }
    if (!options.m_plan.empty()) {
        for (const std::string& own : {files.m_assembly, files.m_manifest}) {
            std::error_code ignored;
            if (fs::weakly_canonical(options.m_plan, ignored) == fs::weakly_canonical(own, ignored)) {
                AsmrepError(options.m_plan, "--plan names a file the split writes itself");
                return false;
            }
        }
    }
    return true;
}

// The translation of the source into the assembly file; its target
// document holds the plan of the part files.
struct AssemblyConversion {
    ZEMBConverterHandle m_converter;
    ZEMBDocumentHandle m_target;
    const ZEMBStepSplitPlan& Plan() const { return static_cast<ZEMBStepDocument*>(m_target.Get())->SplitPlan(); }
};

// Writes the assembly file. Definitions that could not be read completely
// are a warning: the parts say the rest.
bool ConvertAssembly(const SplitOptions& options, const std::string& assemblyFile, const AsmrepAssembly& assembly,
                     const AsmrepToolLog& log, AssemblyConversion& conversion)
{
    ZEMBConverter* created = new ZEMBConverter();
    ZEMBStepDocument* targetDocument = new ZEMBStepDocument();
    conversion.m_converter = ZEMBConverterHandle(created);
    conversion.m_target = ZEMBDocumentHandle(targetDocument);
    if (created == nullptr || targetDocument == nullptr) {
        AsmrepError("out of memory");
        return false;
    }
    ZEMBConverterHandle& converter = conversion.m_converter;
    converter->SetRepresentations(ZEMBRepTypes(ZEMBString("Assembly")));
    converter->AddUserOption(ZEMBString(ZEMBStepAssemblyWriter::AsciiNamesOption), ZEMBValue(options.m_asciiNames));
    targetDocument->SetFilePath(ZEMBFilePath(ZEMBString(assemblyFile.c_str())));
    ZEMBResult result = ZEMB_E_FAIL;
    {
        ZEMIDocumentImpl sourceSide(assembly.m_document);
        ZEMIDocumentImpl targetSide(conversion.m_target);
        ZEMIConverterImpl converting(converter);
        result = converting.Convert(&sourceSide, &targetSide);
    }
    if (!AsmrepStepFileComplete(assemblyFile) || (result != ZEMB_S_OK && log.Reported())) {
        if (!log.Reported()) {
            AsmrepError(assemblyFile, "the assembly file was not written");
        }
        return false;
    }
    if (result != ZEMB_S_OK) {
        AsmrepWarning(options.m_file, "some definitions could not be read completely (for instance, a part without a "
                                      "name is named after the assembly); see the manifest");
    }
    return true;
}

// --links: each component path the conversion linked from the assembly to
// a part, as the instance names along it, and the part file it leads to.
// The framework hears of each path twice (by part and by path); the user
// once.
void PrintLinks(const AssemblyConversion& conversion, ZEMBStepAssemblyExporter& exporter)
{
    std::map<std::string, std::string> fileOf; // by qualifier
    for (const ZEMBStepSplitPart& part : conversion.Plan().m_parts) {
        fileOf[part.m_qualifier] = fs::path(part.m_file).filename().string();
    }
    const ZEMBRepLinker& linker = conversion.m_converter->GetRepLinker();
    std::set<int> shown;
    for (int i = 0; i < linker.GetLinkCount(); ++i) {
        const ZEMBIdentifiers& targets = linker.GetLink(i).GetTargets();
        for (int k = 0; k < targets.GetCount(); ++k) {
            const int path = ZEMBStepAssemblyExporter::IndexOf(targets.Get(k), ZEMBStepAssemblyExporter::PartEntity);
            std::vector<int> chain;
            if (path < 0 || !shown.insert(path).second || !exporter.PathChain(path, chain) || chain.empty()) {
                continue;
            }
            std::string names;
            for (int c : chain) {
                ZEMBString name;
                exporter.GetInstanceName(
                    ZEMBStepAssemblyExporter::MakeIdentifier(ZEMBStepAssemblyExporter::Component, c), name);
                names += (names.empty() ? "" : "/") + AsmrepUtf8(name);
            }
            ZEMBIdentifier definition;
            ZEMBString qualifier;
            exporter.GetDefinition(
                ZEMBStepAssemblyExporter::MakeIdentifier(ZEMBStepAssemblyExporter::Component, chain.back()),
                definition);
            exporter.GetPartDefinitionQualifier(definition, qualifier);
            auto file = fileOf.find(AsmrepUtf8(qualifier));
            AsmrepPrint("%s -> %s (part '%s')\n", AsmrepShown(names).c_str(),
                        file == fileOf.end() ? "no part file" : AsmrepShown(file->second).c_str(),
                        AsmrepShown(AsmrepUtf8(qualifier)).c_str());
        }
    }
}

// The status of each part file in the last run's manifest, if there is one.
std::map<std::string, std::string> PreviousStatuses(const std::string& manifestFile)
{
    std::map<std::string, std::string> previous;
    std::string oldSource;
    std::string oldAssembly;
    std::vector<AsmrepPartState> old;
    std::string ignored;
    std::error_code absent;
    if (fs::exists(manifestFile, absent) && AsmrepReadManifest(manifestFile, oldSource, oldAssembly, old, ignored)) {
        for (const AsmrepPartState& state : old) {
            previous[state.m_part.m_file] = state.m_status;
        }
    }
    return previous;
}

// The parts of the writer's plan: failed where no worker can convert them,
// written where the last run wrote them and the file is still complete (a
// rerun converts only what the last run did not write), pending otherwise.
std::vector<AsmrepPartState> PartStates(const ZEMBStepSplitPlan& plan, std::map<std::string, std::string> previous,
                                        std::size_t& reused)
{
    std::vector<AsmrepPartState> parts;
    for (const ZEMBStepSplitPart& part : plan.m_parts) {
        AsmrepPartState state;
        state.m_part = part;
        if (!part.m_missingSource.empty()) {
            state.m_status = "failed";
            state.m_error = "its file " + part.m_missingSource +
                            " was not found beside the assembly (asmrep locate finds moved files)";
        } else if (part.m_targetType != "STEP" && part.m_targetType != "STP") {
            state.m_status = "failed";
            state.m_error = "part target document type '" + part.m_targetType + "' is not supported";
        } else if (previous[part.m_file] == "written" && AsmrepStepFileComplete(part.m_file)) {
            state.m_status = "written";
            ++reused;
        }
        parts.push_back(state);
    }
    return parts;
}

std::vector<AsmrepPartState*> Pending(std::vector<AsmrepPartState>& parts)
{
    std::vector<AsmrepPartState*> todo;
    for (AsmrepPartState& state : parts) {
        if (state.m_status == "pending") {
            todo.push_back(&state);
        }
    }
    return todo;
}

// Writes the part index of `todo` and points the workers to it; without
// it, each worker reads the whole source.
void AddPartIndex(const AsmrepAssembly& assembly, AsmrepPartWriters& writers, const std::vector<AsmrepPartState*>& todo,
                  const std::string& indexFile, std::vector<std::string>& workerArguments)
{
    std::string indexError;
    const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
    if (model != nullptr && AsmrepWritePartIndex(*model, writers, todo, indexFile, indexError)) {
        workerArguments.insert(workerArguments.begin(), {"--part-index", fs::absolute(indexFile).string()});
    } else {
        AsmrepWarning(std::string(), "%s; each worker reads the whole source", indexError.c_str());
    }
}

// Converts the parts of `todo` in the split's own workers, the manifest
// following them. A part counts as written only once the file system
// holding it has been flushed: the workers leave that to the split.
void ConvertPending(const SplitOptions& options, const SplitFiles& files, AsmrepOutputFolder& folder,
                    const std::string& indexFile, const std::vector<std::string>& workerArguments,
                    std::vector<AsmrepPartState*>& todo, const std::vector<AsmrepPartState>& parts)
{
    const std::string folderPath = fs::path(options.m_outdir).string();
    AsmrepSplitWorkers workers;
    workers.m_self = AsmrepProgram();
    workers.m_source = options.m_file;
    workers.m_arguments = workerArguments;
    workers.m_jobs =
        options.m_jobs > 0 ? options.m_jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    workers.m_timeout = options.m_partTimeout;
    {
        AsmrepManifestSaves saves(files.m_manifest, folderPath, options.m_file, files.m_assembly, parts);
        saves.Save(0);
        saves.Wait();
        const AsmrepSplitSettings* caller = AsmrepSplitCaller();
        const std::size_t total = todo.size();
        AsmrepConvertParts(workers, todo, folder, [&saves, caller, total](std::size_t done) {
            saves.Follow(done);
            if (caller != nullptr && caller->m_progress) {
                caller->m_progress(done, total);
            }
        });
    }
    // The index serves this run's workers only; a rerun makes its own.
    std::error_code ignored;
    fs::remove(indexFile, ignored);
    const std::string unflushed = ZEMBStepFlushFileSystem(folderPath);
    if (!unflushed.empty()) {
        for (AsmrepPartState* state : todo) {
            if (state->m_status == "written") {
                state->m_status = "failed";
                state->m_error = "its file could not be flushed to the disk (" + unflushed + ")";
            }
        }
    }
}

// The first file of `assembly` that its path no longer names as it was
// read (rewritten, or another file renamed over it); empty when none.
std::string ChangedSinceRead(const AsmrepAssembly& assembly)
{
    for (const ZEMBStepAssemblyModel::File& file : assembly.Document()->Model()->Files()) {
        if (file.m_file &&
            (file.m_file->changedWhileRead() ||
             (file.m_file->identity().m_known && StepIdentityOfPath(file.m_path) != file.m_file->identity()))) {
            return file.m_path;
        }
    }
    return std::string();
}

// The run that reads the source: the assembly file, then the parts, by
// the workers or into the plan. The source is read before anything is
// made, so that a source that cannot be read leaves no output folder.
// `changed` names a file that changed while the split read it: the parts
// are then of no one version.
bool ConvertSource(const SplitOptions& options, const SplitFiles& files, AsmrepOutputFolder& folder,
                   std::vector<AsmrepPartState>& parts, std::size_t& reused, std::string& changed)
{
    const std::string& source = options.m_file;
    AsmrepToolLog log(source);
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    std::string error;
    if (!finder.Open(source, ZEMBStepModelOptions(), assembly, error)) {
        AsmrepError(error);
        return false;
    }
    if (!OutputsAreFree(options, files, AsmrepInputsOf(assembly))) {
        return false;
    }
    if (!folder.Take(fs::path(options.m_outdir).string(), error)) {
        AsmrepError(error);
        return false;
    }
    // Without a plan, this run's workers alone read the index: it is a
    // temporary.
    const std::string indexFile =
        options.m_plan.empty() ? (fs::path(folder.Area()) / "parts.idx").string() : files.m_index;
    AsmrepPartWriters writers(assembly.Document()->Model());
    AssemblyConversion conversion;
    if (!ConvertAssembly(options, files.m_assembly, assembly, log, conversion)) {
        return false;
    }
    if (options.m_links && !Quiet()) {
        PrintLinks(conversion, *assembly.Exporter());
    }
    parts = PartStates(conversion.Plan(), PreviousStatuses(files.m_manifest), reused);
    std::vector<AsmrepPartState*> todo = Pending(parts);
    std::vector<std::string> workerArguments = AsmrepWorkerFinderArguments(options.m_finder, assembly);
    if (!todo.empty()) {
        AddPartIndex(assembly, writers, todo, indexFile, workerArguments);
    }
    if (options.m_plan.empty()) {
        ConvertPending(options, files, folder, indexFile, workerArguments, todo, parts);
        changed = ChangedSinceRead(assembly);
        // A file rewritten as it was, size and time kept: only the workers'
        // checksums tell, and what one found holds for the whole split.
        const std::string told = ": changed while being read";
        for (const AsmrepPartState* state : todo) {
            const std::string& said = state->m_error;
            const std::size_t at = said.rfind(told);
            const std::size_t from = at == std::string::npos ? at : said.rfind("asmrep: ", at);
            if (changed.empty() && state->m_status == "failed" && from != std::string::npos &&
                at + told.size() == said.size()) {
                changed = said.substr(from + 8, at - from - 8);
            }
        }
    } else if (!AsmrepWriteSplitPlan(options.m_plan, AsmrepProgram(), source, workerArguments, todo, error)) {
        AsmrepError(error);
        return false;
    }
    return true;
}

// What a part's worker said, without the "asmrep: SOURCE: " it begins
// with, which the line that tells it already has.
std::string WorkerSaid(const std::string& source, const std::string& error)
{
    std::string said = error;
    for (const std::string& prefix : {std::string("asmrep: "), AsmrepShown(source) + ": "}) {
        if (said.compare(0, prefix.size(), prefix) == 0) {
            said.erase(0, prefix.size());
        }
    }
    return said;
}

// A part that failed as its file met a full disk (or quota).
bool FailedForSpace(const AsmrepPartState& state)
{
    const std::string& error = state.m_error;
    for (const int code : {ENOSPC, EDQUOT}) {
        const std::string reason = std::string("(") + std::strerror(code) + ")";
        if (error.size() >= reason.size() && error.compare(error.size() - reason.size(), reason.size(), reason) == 0) {
            return true;
        }
    }
    return false;
}

// Tells each part that was not written and why; the number of them. Once
// the disk is full every later part fails the same way: that is one line,
// which tells the first and counts the others (the manifest lists them).
int ReportUnwritten(const std::string& source, const std::vector<AsmrepPartState>& parts)
{
    int bad = 0;
    const AsmrepPartState* firstForSpace = nullptr;
    std::size_t moreForSpace = 0;
    auto tell = [&source](const AsmrepPartState& state, const std::string& more) {
        AsmrepError(source, "part '%s' %s: %s%s", state.m_part.m_qualifier.c_str(), state.m_status.c_str(),
                    WorkerSaid(source, state.m_error).c_str(), more.c_str());
    };
    for (const AsmrepPartState& state : parts) {
        if (state.m_status == "written" || state.m_status == "planned") {
            continue;
        }
        ++bad;
        if (!FailedForSpace(state)) {
            tell(state, "");
        } else if (firstForSpace == nullptr) {
            firstForSpace = &state;
        } else {
            ++moreForSpace;
        }
    }
    if (firstForSpace != nullptr) {
        tell(*firstForSpace, moreForSpace == 0 ? std::string()
                                               : "; " + std::to_string(moreForSpace) + " more part" +
                                                     (moreForSpace == 1 ? "" : "s") + " not written for want of space");
    }
    return bad;
}

void PrintSummary(const std::string& assemblyFile, const std::vector<AsmrepPartState>& parts, std::size_t reused,
                  int bad)
{
    auto counted = [&parts](const char* status) {
        return static_cast<std::size_t>(std::count_if(
            parts.begin(), parts.end(), [status](const AsmrepPartState& s) { return s.m_status == status; }));
    };
    const std::size_t written = counted("written");
    const std::size_t planned = counted("planned");
    AsmrepPrint("%s: %zu parts, ", AsmrepShown(assemblyFile).c_str(), parts.size());
    // A plan converts nothing itself: its parts are to be written by the
    // commands it lists.
    if (planned > 0) {
        AsmrepPrint("%zu planned, ", planned);
    }
    AsmrepPrint("%zu written, %d not written", written, bad);
    // A rerun tells what it did itself, so that "6 written" is not taken
    // for six conversions.
    if (reused > 0 && reused == parts.size()) {
        AsmrepPrint("; nothing to convert: every part was written by an earlier run");
    } else if (reused > 0) {
        AsmrepPrint("; %zu of them written by an earlier run, %zu converted now", reused, written - reused);
    }
    AsmrepPrint("\n");
}

int RunSplit(const SplitOptions& options)
{
    const std::string& source = options.m_file;
    if (!IsRereadable(source)) {
        return kExitFailure;
    }
    const SplitFiles files = FilesOf(source, options.m_outdir);
    std::vector<AsmrepPartState> parts;
    std::size_t reused = 0; // written by an earlier run and still complete
    AsmrepOutputFolder folder;
    std::string changed;
    if (options.m_finish ? !ReadPlannedParts(files.m_manifest, parts)
                         : !ConvertSource(options, files, folder, parts, reused, changed)) {
        return kExitFailure;
    }
    if (!changed.empty()) {
        // No part counts as written, those of earlier runs neither: a rerun
        // converts every part from the one version it reads.
        AsmrepError(changed, "changed while being read");
        for (AsmrepPartState& state : parts) {
            state.m_status = "failed";
            state.m_error = changed + ": changed while being read";
        }
    }
    // The parts are reported before the manifest is written: when the disk
    // is full, the manifest fails too, and the user still learns which
    // parts were not written and why.
    const int bad = changed.empty() ? ReportUnwritten(source, parts) : static_cast<int>(parts.size());
    const std::string manifest = AsmrepJsonText(AsmrepManifest(source, files.m_assembly, parts));
    std::string error;
    if (!ZEMBStepWriteFileAtomically(files.m_manifest, manifest + "\n", error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    if (options.m_finish && bad == 0) {
        // Every planned command has run: their index is of no more use.
        std::error_code ignored;
        fs::remove(files.m_index, ignored);
    }
    if (Quiet()) {
        // The caller reads the manifest file.
    } else if (options.m_json) {
        AsmrepPrint("%s\n", manifest.c_str());
    } else {
        PrintSummary(files.m_assembly, parts, reused, bad);
    }
    return bad > 0 || !changed.empty() ? kExitFailure : kExitOk;
}

} // namespace

void AsmrepAddSplit(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<SplitOptions>();
    CLI::App* command =
        AsmrepAddCommand(asmrep, "split", "writes the assembly and one STEP file per unique part into OUTDIR");
    command->add_option("FILE", options->m_file, "the STEP assembly to split")->required();
    command->add_option("OUTDIR", options->m_outdir, "the folder to write into (made if missing)")->required();
    command->add_flag("--ascii-names", options->m_asciiNames, "part file names in ASCII only");
    AsmrepAddWorkerOptions(*command, "converted", options->m_jobs, options->m_partTimeout);
    command->add_flag("--json", options->m_json, "the manifest on standard output");
    command->add_flag("--links", options->m_links,
                      "each place of the assembly linked to a part, as its instance path, and the part file it leads "
                      "to");
    CLI::Option* plan = command
                            ->add_option("--plan", options->m_plan,
                                         "write the part commands into JOBS.txt instead of running them, one a line")
                            ->type_name("JOBS.txt")
                            ->check(AsmrepNotEmpty());
    command
        ->add_flag("--finish", options->m_finish,
                   "after the planned commands ran: check the part files and write the manifest")
        ->excludes(plan);
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunSplit(*options); });
}
