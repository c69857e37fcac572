// asmrep pack: an assembly and every file it references, wherever the path
// finder found them, copied into one folder (or one zip archive) that opens
// anywhere. The assembly stands at the top; a referenced file keeps its
// place relative to the assembly when that place stays inside the folder,
// and goes into parts/ otherwise, named by the library's save-path rules.
// In the copies only the stored references change: they are rewritten to
// the new relative paths, byte for byte in place, and every other byte is
// the source's. The pack's own names (pack.json, parts/) give way to a
// packed file that needs them, and no name it writes, in the folder or the
// archive, can lead out of it: not by "..", not by "\" (a separator where
// the pack may be opened), not through a symbolic link.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "AsmrepCommon.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepJson.h"
#include "AsmrepMessages.h"
#include "AsmrepPackLayout.h"
#include "AsmrepPackZip.h"
#include "StepReferenceRewrite.h"
#include "ZEMBStepFiles.h"

namespace
{

namespace fs = std::filesystem;

const char* const kReportStem = "pack";
const char* const kReportExtension = ".json";

// m_outdir and m_zip may both be set, and RunPack refuses the case where neither is.
struct PackOptions {
    std::string m_file;
    std::string m_outdir;
    std::string m_zip;
    bool m_allowMissing = false;
    bool m_json = false;
    AsmrepFinderSettings m_finder;
};

using PackedFile = AsmrepPackedFile;

// The archive's top folder: named after the archive, a single name that
// cannot climb ("..zip" would make it "."), "pack" when nothing is left.
std::string ArchiveTop(const std::string& archive)
{
    std::string top = fs::path(archive).stem().string();
    std::replace(top.begin(), top.end(), '\\', '_');
    if (top.find_first_not_of(". ") == std::string::npos) {
        top = kReportStem;
    }
    return top;
}

// A folder or archive that is, or holds, one of the sources would have a
// source overwritten: refused by file identity, not by name.
bool Overlaps(const fs::path& output, const std::vector<PackedFile>& files, std::string& source)
{
    std::error_code error;
    // An output that does not exist yet cannot hold a source.
    if (!fs::exists(output, error)) {
        return false;
    }
    for (const PackedFile& file : files) {
        // Climbs from the source through its parent folders. For the source /w/a/bolt.stp and the
        // output /w it compares the file, then /w/a, then /w, and reports the overlap there. An
        // output that is the source file itself is caught in the first round.
        for (fs::path at = file.m_source; !at.empty(); at = at.parent_path()) {
            if (fs::equivalent(at, output, error)) {
                source = file.m_source;
                return true;
            }
            // The parent of the root is the root itself, so the climb would not end without this.
            if (at == at.parent_path()) {
                break;
            }
        }
    }
    return false;
}

// Says which referenced files are missing, into `missing` and on
// standard error; false when that leaves nothing to pack.
bool ReportMissing(const PackOptions& options, const ZEMBStepAssemblyModel& model, AsmrepJson& missing)
{
    const std::vector<ZEMBStepAssemblyModel::File>& modelFiles = model.Files();
    const std::vector<ZEMBStepAssemblyModel::Definition>& definitions = model.Definitions();
    missing = AsmrepJson::array();
    for (const ZEMBStepAssemblyModel::MissingReference& reference : model.Missing()) {
        const ZEMBStepAssemblyModel::Definition& definition =
            definitions[static_cast<std::size_t>(reference.m_definition)];
        const std::string& referencing = modelFiles[static_cast<std::size_t>(definition.m_file)].m_path;
        AsmrepError(referencing, "referenced file %s is missing", reference.m_stored.c_str());
        missing.push_back({{"referenced_by", referencing}, {"stored", reference.m_stored}});
    }
    if (!missing.empty() && !options.m_allowMissing) {
        AsmrepError(options.m_file, "nothing packed: %zu referenced files are missing (--allow-missing packs the rest)",
                    missing.size());
        return false;
    }
    return true;
}

// False, having said so, when a file has no name that stays in the pack.
bool NamesAreSafe(const std::vector<PackedFile>& files)
{
    for (const PackedFile& file : files) {
        if (!AsmrepIsSafePackedName(file.m_packed)) {
            AsmrepError(file.m_source, "no safe name in the pack for it (got %s)",
                        file.m_packed.generic_string().c_str());
            return false;
        }
    }
    return true;
}

// The copies: each file's references rewritten to where their files went.
bool RewriteCopies(const AsmrepAssembly& assembly, AsmrepPackLayout& layout)
{
    const std::vector<ZEMBStepAssemblyModel::File>& modelFiles = assembly.Document()->Model()->Files();
    std::vector<PackedFile>& files = layout.m_files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PackedFile& file = files[i];
        int f = -1;
        const std::vector<StepReferenceChange> changes = AsmrepPackReferenceChanges(assembly, layout, i, f);
        StepResult<std::string> text =
            rewriteStepReferences(*modelFiles[static_cast<std::size_t>(f)].m_file, changes, file.m_rewritten);
        if (!text) {
            AsmrepError(text.error().message());
            return false;
        }
        file.m_text = std::move(text.value());
    }
    return true;
}

// pack.json; `rewritten` is the total of the references rewritten.
AsmrepJson PackReport(const PackOptions& options, const std::vector<PackedFile>& files, const std::string& reportName,
                      const AsmrepJson& missing, std::size_t& rewritten)
{
    AsmrepJson report;
    report["file"] = options.m_file;
    report["outdir"] = options.m_outdir.empty() ? AsmrepJson() : AsmrepJson(options.m_outdir);
    report["zip"] = options.m_zip.empty() ? AsmrepJson() : AsmrepJson(options.m_zip);
    report["assembly"] = files[0].m_packed.generic_string();
    report["report"] = reportName;
    AsmrepJson& list = report["files"] = AsmrepJson::array();
    rewritten = 0;
    for (const PackedFile& file : files) {
        list.push_back({{"source", file.m_source},
                        {"packed", file.m_packed.generic_string()},
                        {"references_rewritten", file.m_rewritten}});
        rewritten += file.m_rewritten;
    }
    report["missing"] = missing;
    report["complete"] = missing.empty();
    report["summary"] = {{"files", files.size()}, {"references_rewritten", rewritten}, {"missing", missing.size()}};
    return report;
}

// Nothing is written over a source, whatever the paths look like.
bool WritesOverNoSource(const PackOptions& options, const std::vector<PackedFile>& files)
{
    std::string source;
    if (!options.m_outdir.empty() && Overlaps(options.m_outdir, files, source)) {
        AsmrepError(options.m_outdir, "the output folder is or holds the source %s; choose another folder",
                    source.c_str());
        return false;
    }
    if (!options.m_zip.empty() && Overlaps(options.m_zip, files, source)) {
        AsmrepError(options.m_zip, "the archive would overwrite the source %s", source.c_str());
        return false;
    }
    return true;
}

// The files and the report written into OUTDIR.
bool WriteFolder(const PackOptions& options, const std::vector<PackedFile>& files, const std::string& reportName,
                 const std::string& reportText)
{
    std::string error;
    std::error_code status;
    const fs::path outdir(options.m_outdir);
    if (fs::exists(outdir, status) && !fs::is_directory(outdir, status)) {
        AsmrepError(options.m_outdir, "exists and is not a folder");
        return false;
    }
    // Nothing is written through a link that leads out of OUTDIR (a
    // parts/ linked to the sources' folder would have them rewritten).
    for (const PackedFile& file : files) {
        fs::path target;
        const fs::path link = AsmrepLinkLeavingFolder(outdir, outdir / file.m_packed, target);
        if (!link.empty()) {
            AsmrepError(link.string(),
                        "a symbolic link out of the output folder (to %s); pack writes nothing through it",
                        target.string().c_str());
            return false;
        }
    }
    // What runs killed before left in the folders written is removed
    // first, once per folder.
    std::set<fs::path> swept;
    for (const PackedFile& file : files) {
        const fs::path destination = outdir / file.m_packed;
        fs::create_directories(destination.parent_path(), status);
        if (!status && swept.insert(destination.parent_path()).second) {
            ZEMBStepRemoveLeftoverTemporaries(destination.parent_path().string());
        }
        if (status) {
            AsmrepError(destination.parent_path().string(), "cannot create the folder: %s", status.message().c_str());
            return false;
        }
        if (!ZEMBStepWriteFileAtomically(destination.string(), file.m_text, error)) {
            AsmrepError(error);
            return false;
        }
    }
    if (swept.insert(outdir).second) {
        ZEMBStepRemoveLeftoverTemporaries(outdir.string());
    }
    if (!ZEMBStepWriteFileAtomically((outdir / reportName).string(), reportText, error)) {
        AsmrepError(error);
        return false;
    }
    return true;
}

// What was packed, on standard output, and the warning that some files were not.
void PrintPacked(const PackOptions& options, const std::vector<PackedFile>& files, const std::string& reportName,
                 const AsmrepJson& report, const AsmrepJson& missing, std::size_t rewritten)
{
    if (options.m_json) {
        AsmrepPrint("%s\n", AsmrepJsonText(report).c_str());
    } else {
        for (const PackedFile& file : files) {
            AsmrepPrint("%s -> %s\n", AsmrepShown(file.m_source).c_str(),
                        AsmrepShown(file.m_packed.generic_string()).c_str());
        }
        AsmrepPrint("%zu files packed into %s: %zu references rewritten, %zu missing\n", files.size(),
                    AsmrepShown(options.m_outdir.empty() ? options.m_zip : options.m_outdir).c_str(), rewritten,
                    missing.size());
        if (reportName != std::string(kReportStem) + kReportExtension) {
            AsmrepPrint("the report is %s: a packed file is named %s%s\n", AsmrepShown(reportName).c_str(), kReportStem,
                        kReportExtension);
        }
    }
    if (!missing.empty()) {
        AsmrepWarning(options.m_file, "packed without %zu missing files; %s lists them", missing.size(),
                      reportName.c_str());
    }
}

int RunPack(const PackOptions& options)
{
    if (options.m_outdir.empty() && options.m_zip.empty()) {
        AsmrepUsageError("asmrep pack", "expected FILE and OUTDIR, or --zip OUT.zip",
                         "asmrep pack FILE [OUTDIR] [options] (asmrep pack --help lists the options)");
        return kExitUsage;
    }
    std::string error;
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    if (!finder.Open(options.m_file, ZEMBStepModelOptions(), assembly, error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    const ZEMBStepAssemblyModel& model = *assembly.Document()->Model();
    const std::vector<ZEMBStepAssemblyModel::File>& modelFiles = model.Files();

    AsmrepJson missing;
    if (!ReportMissing(options, model, missing)) {
        return kExitFailure;
    }

    // Where each file goes; the assembly at the top under its own name, a
    // "\" in it made "_" as the save-path rules do.
    AsmrepPackLayout layout;
    std::string assemblyName = fs::path(AsmrepCanonicalPath(modelFiles[0].m_path)).filename().string();
    std::replace(assemblyName.begin(), assemblyName.end(), '\\', '_');
    AsmrepLayOutPack(assembly, assemblyName, layout);
    std::vector<PackedFile>& files = layout.m_files;
    // The report gives way to a packed file of its name.
    const std::string reportName = AsmrepFreeName(kReportStem, kReportExtension, layout.m_taken);
    if (!NamesAreSafe(files) || !RewriteCopies(assembly, layout)) {
        return kExitFailure;
    }
    std::size_t rewritten = 0;
    const AsmrepJson report = PackReport(options, files, reportName, missing, rewritten);
    const std::string reportText = report.dump(2, ' ', false, AsmrepJson::error_handler_t::replace) + "\n";

    if (!WritesOverNoSource(options, files) ||
        (!options.m_outdir.empty() && !WriteFolder(options, files, reportName, reportText))) {
        return kExitFailure;
    }
    if (!options.m_zip.empty()) {
        if (!AsmrepWriteZip(options.m_zip, ArchiveTop(options.m_zip), files, reportName, reportText, error)) {
            AsmrepError(error);
            return kExitFailure;
        }
    }

    PrintPacked(options, files, reportName, report, missing, rewritten);
    return kExitOk;
}

} // namespace

void AsmrepAddPack(CLI::App& asmrep, AsmrepRunner& run)
{
    // The lambda shares the options, which are filled after this function returns and read when
    // the command runs.
    auto options = std::make_shared<PackOptions>();
    CLI::App* command = AsmrepAddCommand(
        asmrep, "pack",
        "the assembly and every file it references, copied into OUTDIR (or a zip archive) with the references "
        "rewritten, so that it opens anywhere");
    command->add_option("FILE", options->m_file, "the STEP file to read")->required();
    // Not marked as required, because --zip can take its place; RunPack checks that one of them is
    // given.
    command->add_option("OUTDIR", options->m_outdir, "the folder to write (created when missing)")
        ->check(AsmrepNotEmpty());
    command->add_option("--zip", options->m_zip, "also, or instead, the same tree as one zip archive")
        ->type_name("OUT.zip")
        ->check(AsmrepNotEmpty());
    command->add_flag("--allow-missing", options->m_allowMissing,
                      "pack what is found when referenced files are missing; pack.json lists them");
    command->add_flag("--json", options->m_json, "the report (pack.json) as one JSON object on standard output");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunPack(*options); });
}
