// zemb_occt_check: splits a STEP assembly with asmrep and has Open
// CASCADE's reader compare the output with the source: the assembly file
// (its parts read as external files) against the whole source, each part
// as the assembly brings it in against that part in the source, and the
// `asmrep part` output of the largest part, read on its own, the same way.
// Run by ctest once per shared sample assembly.
//
//     zemb_occt_check SOURCE WORKDIR --asmrep ASMREP   split into WORKDIR, then compare
//     zemb_occt_check SOURCE OUTDIR --compare          compare an existing split output
//     zemb_occt_check SOURCE WORKDIR --asmrep ASMREP --merge
//         merge SOURCE, and its split output, into one file each with
//         asmrep merge, and compare each with the whole source
//
// --codepage CP (an Open CASCADE name such as CP1251) reads the source's
// raw 8-bit strings, and its \X\ escapes, in that code page; the reader
// does not detect it. --encoding NAME is handed to asmrep for the same.
// Exit status 0 when everything agrees, 1 on a difference or a failed run,
// 2 for a usage error, 77 when SOURCE does not exist (ctest: skipped).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <STEPControl_Controller.hxx>
#include <nlohmann/json.hpp>

#include "AsmrepTestProcess.h"
#include "OcctStepModel.h"

namespace fs = std::filesystem;

namespace
{

// The stand-in products of a source's references may have empty names, which
// the reader lists beside the referenced files' own products; a split or a
// merge names its references' products, so those empty names are no loss.
std::vector<std::string> WithoutEmptyStandIns(const std::vector<std::string>& lines)
{
    std::vector<std::string> differences;
    for (const std::string& line : lines) {
        const std::string onlyEmpty = "product names only in the source: ''";
        std::string rest = line.compare(0, onlyEmpty.size(), onlyEmpty) == 0 ? line.substr(onlyEmpty.size()) : line;
        while (rest.compare(0, 4, ", ''") == 0) {
            rest = rest.substr(4);
        }
        if (!rest.empty()) {
            differences.push_back(line);
        }
    }
    return differences;
}

constexpr int kSkipped = 77;

std::vector<std::string> With(std::vector<std::string> command, const std::vector<std::string>& more)
{
    command.insert(command.end(), more.begin(), more.end());
    return command;
}

struct ManifestPart {
    std::string m_qualifier;
    std::string m_name;
    std::string m_file;
    std::string m_status;
    std::string m_storage; // the file the source stores the part in, if any
};

struct Check {
    std::vector<std::string> m_differences;
    void Add(const std::string& where, const std::vector<std::string>& found)
    {
        for (const std::string& line : found) {
            m_differences.push_back(where + ": " + line);
        }
    }
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool ReadManifest(const fs::path& path, std::string& assembly, std::vector<ManifestPart>& parts, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = path.string() + ": no manifest";
        return false;
    }
    nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object() || !manifest["parts"].is_array()) {
        error = path.string() + ": not a split manifest";
        return false;
    }
    assembly = manifest.value("assembly", "");
    for (const nlohmann::json& part : manifest["parts"]) {
        parts.push_back({part.value("qualifier", ""), part.value("name", ""), part.value("file", ""),
                         part.value("status", ""), part.value("storage", "")});
    }
    return true;
}

bool HoldsNothing(const std::vector<ShapeFigures>& definitions)
{
    for (const ShapeFigures& definition : definitions) {
        if (definition.m_rootsHolding != 0 || !definition.m_solids.empty()) {
            return false;
        }
    }
    return true;
}

// The part asmrep writes for the geometry an assembly carries itself: its
// qualifier is the assembly's followed by "#body".
bool IsOwnBody(const std::string& qualifier)
{
    const std::string suffix = "#body";
    return qualifier.size() > suffix.size() &&
           qualifier.compare(qualifier.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A part as written against the definitions of the source named as it is
// (for an assembly's own body, against what such assemblies carry
// themselves): it agrees when one of them has the same figures. Where the
// source has several parts of that name (files of the same name in other
// folders), the name does not say which: the part is held against the file
// the source stores it in, read alone.
void ComparePartFigures(const OcctStepModel& source, const ShapeFigures& written, const std::string& name,
                        const std::string& where, Check& check, bool ownBody = false,
                        const std::string& storage = std::string())
{
    std::vector<ShapeFigures> candidates = ownBody ? source.OwnShapesOf(name) : source.DefinitionsNamed(name);
    if (!ownBody && candidates.size() > 1 && !storage.empty()) {
        OcctStepModel stored;
        std::string error;
        if (!stored.Read(storage, error)) {
            check.m_differences.push_back(where + ": " + error);
            return;
        }
        candidates = {stored.Whole()};
    }
    if (candidates.empty()) {
        check.m_differences.push_back(where + ": the source has no definition named '" + name + "'");
        return;
    }
    std::vector<std::string> closest;
    for (const ShapeFigures& candidate : candidates) {
        std::vector<std::string> differences = CompareFigures(candidate, written);
        if (differences.empty()) {
            return;
        }
        if (closest.empty() || differences.size() < closest.size()) {
            closest = differences;
        }
    }
    check.Add(where + " (part '" + name + "')", closest);
}

// A part file read on its own, as `asmrep part` leaves it.
void ComparePartFile(const OcctStepModel& source, const fs::path& file, const std::string& manifestName, bool ownBody,
                     const std::string& storage, Check& check)
{
    OcctStepModel part;
    std::string error;
    if (!part.Read(file.string(), error)) {
        check.m_differences.push_back(error);
        return;
    }
    std::vector<std::string> roots = part.RootNames();
    ComparePartFigures(source, part.Whole(), roots.empty() ? manifestName : roots.front(), file.filename().string(),
                       check, ownBody, storage);
}

// Compares a split output folder with its source; the part with the
// largest file is returned in `largest` for the direct `asmrep part` run.
void CompareSplit(const OcctStepModel& source, const fs::path& sourcePath, const fs::path& outDir, Check& check,
                  ManifestPart* largest)
{
    std::string stem = sourcePath.stem().string();
    std::string assembly;
    std::vector<ManifestPart> parts;
    std::string error;
    if (!ReadManifest(outDir / (stem + ".manifest.json"), assembly, parts, error)) {
        check.m_differences.push_back(error);
        return;
    }
    fs::path assemblyFile = outDir / fs::path(assembly).filename();
    auto start = std::chrono::steady_clock::now();
    OcctStepModel written;
    if (!written.Read(assemblyFile.string(), error)) {
        check.m_differences.push_back(error);
        return;
    }
    check.Add(assemblyFile.filename().string() + " (the whole assembly)",
              WithoutEmptyStandIns(CompareFigures(source.Whole(), written.Whole())));
    std::printf("assembly with its parts read and compared in %.2f s\n", Seconds(start));

    // Each part as the reader found it through the assembly's reference;
    // the part file alone is read for the `asmrep part` run.
    start = std::chrono::steady_clock::now();
    std::uintmax_t largestSize = 0;
    int compared = 0;
    for (const ManifestPart& part : parts) {
        if (part.m_status != "written") {
            // A part the source itself lacks (its external file is absent)
            // has nothing to lose; any other part must be written.
            if (!HoldsNothing(source.DefinitionsNamed(part.m_name))) {
                check.m_differences.push_back("part '" + part.m_qualifier + "': status " + part.m_status);
            } else {
                std::printf("part '%s' not written; its source holds no geometry either\n", part.m_qualifier.c_str());
            }
            continue;
        }
        fs::path file = outDir / part.m_file;
        std::error_code failed;
        std::uintmax_t size = fs::file_size(file, failed);
        if (failed) {
            check.m_differences.push_back(file.string() + ": " + failed.message());
            continue;
        }
        ShapeFigures figures;
        if (!written.External(part.m_file, figures)) {
            check.m_differences.push_back(part.m_file + ": the assembly does not bring it in as an external file");
            continue;
        }
        ComparePartFigures(source, figures, part.m_name, part.m_file, check, IsOwnBody(part.m_qualifier),
                           part.m_storage);
        ++compared;
        if (largest && size > largestSize) {
            largestSize = size;
            *largest = part;
        }
    }
    std::printf("%d parts compared in %.2f s\n", compared, Seconds(start));
}

// asmrep merge of the source, and of its split output, each read back as
// the whole source.
void CompareMerges(const OcctStepModel& source, const fs::path& sourcePath, const fs::path& work,
                   const std::string& asmrep, const std::vector<std::string>& reading, Check& check)
{
    std::error_code failed;
    fs::remove_all(work, failed);
    fs::create_directories(work, failed);
    const fs::path splitDir = work / "split";
    AsmrepRun split = RunProgram(With({asmrep, "split", sourcePath.string(), splitDir.string()}, reading));
    if (split.m_exitStatus != 0) {
        check.m_differences.push_back("asmrep split: " + split.Describe());
        return;
    }
    const struct {
        fs::path m_input;
        fs::path m_output;
    } runs[] = {{sourcePath, work / "merged.stp"}, {splitDir / sourcePath.filename(), work / "split-merged.stp"}};
    for (const auto& item : runs) {
        AsmrepRun merge = RunProgram(With({asmrep, "merge", item.m_input.string(), item.m_output.string()}, reading));
        if (merge.m_exitStatus != 0) {
            check.m_differences.push_back("asmrep merge " + item.m_input.string() + ": " + merge.Describe());
            continue;
        }
        OcctStepModel merged;
        std::string error;
        if (!merged.Read(item.m_output.string(), error)) {
            check.m_differences.push_back(error);
            continue;
        }
        check.Add(item.m_output.filename().string() + " (merged from " + item.m_input.filename().string() + ")",
                  WithoutEmptyStandIns(CompareFigures(source.Whole(), merged.Whole())));
    }
}

int Report(const std::string& source, const Check& check)
{
    for (const std::string& line : check.m_differences) {
        std::printf("DIFFERENCE %s\n", line.c_str());
    }
    std::printf("%s %s: %zu differences\n", check.m_differences.empty() ? "ok" : "FAIL", source.c_str(),
                check.m_differences.size());
    return check.m_differences.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Compares asmrep's split and part output with its source, read by Open CASCADE."};
    std::string sourceArgument;
    std::string folderArgument;
    std::string asmrep;
    bool compareOnly = false;
    std::string codepage;
    app.add_option("SOURCE", sourceArgument, "the STEP file that is split")->required();
    app.add_option("FOLDER", folderArgument, "work folder (with --asmrep) or split output (with --compare)")
        ->required();
    CLI::Option* run = app.add_option("--asmrep", asmrep, "the asmrep to split with");
    app.add_flag("--compare", compareOnly, "compare the split output already in FOLDER")->excludes(run);
    bool merge = false;
    app.add_flag("--merge", merge, "check asmrep merge of SOURCE and of its split output instead")->needs(run);
    app.add_option("--codepage", codepage, "code page of the source's 8-bit strings (Open CASCADE's name)");
    std::string encoding;
    app.add_option("--encoding", encoding, "code page asmrep reads the source's 8-bit strings in (asmrep's name)");
    CLI11_PARSE(app, argc, argv);
    std::vector<std::string> reading;
    if (!encoding.empty()) {
        reading = {"--encoding", encoding};
    }
    if (asmrep.empty() && !compareOnly) {
        std::fprintf(stderr, "zemb_occt_check: give --asmrep ASMREP or --compare\n");
        return 2;
    }

    // The reader's progress messages would bury the differences.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    if (!codepage.empty()) {
        STEPControl_Controller::Init();
        if (!Interface_Static::SetCVal("read.step.codepage", codepage.c_str())) {
            std::fprintf(stderr, "zemb_occt_check: unknown code page %s\n", codepage.c_str());
            return 2;
        }
    }

    fs::path sourcePath = sourceArgument;
    if (!fs::exists(sourcePath)) {
        std::printf("zemb_occt_check: no file at %s: skipped\n", sourcePath.string().c_str());
        return kSkipped;
    }
    auto start = std::chrono::steady_clock::now();
    OcctStepModel source;
    std::string error;
    if (!source.Read(sourcePath.string(), error)) {
        std::printf("FAIL %s\n", error.c_str());
        return 1;
    }
    ShapeFigures whole = source.Whole();
    std::printf("source read in %.2f s: %d top-level shapes holding something, %zu solids, %zu products\n",
                Seconds(start), whole.m_rootsHolding, whole.m_solids.size(), whole.m_productNames.size());

    Check check;
    if (compareOnly) {
        CompareSplit(source, sourcePath, folderArgument, check, nullptr);
        return Report(sourcePath.string(), check);
    }

    fs::path work = folderArgument;
    if (merge) {
        CompareMerges(source, sourcePath, work, asmrep, reading, check);
        return Report(sourcePath.string(), check);
    }
    fs::path splitDir = work / "split";
    fs::path partDir = work / "part";
    std::error_code failed;
    fs::remove_all(splitDir, failed);
    fs::remove_all(partDir, failed);
    fs::create_directories(partDir, failed);

    start = std::chrono::steady_clock::now();
    AsmrepRun split = RunProgram(With({asmrep, "split", sourcePath.string(), splitDir.string()}, reading));
    // 1 is the answer for parts the source itself lacks (missing external
    // files); the manifest says which, and the comparison judges them.
    if (!split.EndedCleanly() || split.m_exitStatus > 1) {
        std::printf("FAIL asmrep split %s: %s\n", sourcePath.string().c_str(), split.Describe().c_str());
        return 1;
    }
    std::printf("asmrep split: %s in %.2f s\n", split.m_exitStatus == 0 ? "exit 0" : split.Describe().c_str(),
                Seconds(start));

    ManifestPart largest;
    CompareSplit(source, sourcePath, splitDir, check, &largest);

    if (!largest.m_file.empty()) {
        fs::path output = partDir / largest.m_file;
        AsmrepRun part = RunProgram(With({asmrep, "part", sourcePath.string(), "--qualification-name",
                                          largest.m_qualifier, "--output", output.string()},
                                         reading));
        if (part.m_exitStatus != 0) {
            check.m_differences.push_back("asmrep part '" + largest.m_qualifier + "': " + part.Describe());
        } else {
            Check direct;
            ComparePartFile(source, output, largest.m_name, IsOwnBody(largest.m_qualifier), largest.m_storage, direct);
            for (const std::string& line : direct.m_differences) {
                check.m_differences.push_back("asmrep part: " + line);
            }
        }
    }
    return Report(sourcePath.string(), check);
}
