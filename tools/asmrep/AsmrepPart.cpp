// asmrep part: converts the one part a qualifier names into its own STEP
// file. asmrep split runs one per part as its worker, and writes such
// commands into its --plan; a user may run it alone.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "AsmrepCommandLine.h"
#include "AsmrepCommon.h"
#include "AsmrepPartList.h"
#include "AsmrepFinder.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepOutputFolder.h"
#include "AsmrepQualifierHint.h"
#include "AsmrepToolLog.h"
#include "StepPartIndex.h"
#include "ZEMBConverter.h"
#include "ZEMBStepFiles.h"
#include "ZEMBStepPartRepresentations.h"
#include "ZEMIConverterImpl.h"
#include "ZEMIDocumentImpl.h"
#include "AsmrepMessages.h"

namespace
{

struct PartOptions {
    std::string m_file;
    std::string m_qualificationName;
    std::string m_qualificationNameFile;
    std::string m_output;
    std::string m_partIndex; // empty: read the whole source
    std::string m_partList;  // the parts of a split's worker, each written in turn
    std::string m_written;   // where a worker of a part list tells each part it wrote
    bool m_deferredFlush = false;
    AsmrepFinderSettings m_finder;
};

// Opens the part `qualifier` from its slice in the part index: only the
// instances of its part file are read. False with the reason when the index
// cannot serve it; the caller then reads the whole source.
bool OpenSlice(const std::string& index, const std::string& qualifier, ZEMBStepModelOptions options,
               AsmrepAssembly& assembly, std::string& reason, std::string& changed)
{
    StepPartSlice slice;
    if (!StepPartIndex::readSlice(index, qualifier, slice, reason)) {
        changed = slice.m_sourceChanged ? slice.m_source : std::string();
        return false;
    }
    const std::uint64_t definition = slice.m_definition;
    const std::uint64_t count = slice.m_entityCount;
    options.m_slice = std::make_shared<const std::string>(std::move(slice.m_text));
    options.m_qualifiers[definition] = AsmrepText(qualifier).toUtf16();
    std::string error;
    if (!AsmrepOpen(slice.m_source, options, assembly, error)) {
        reason = "the part's instances in " + slice.m_source + " do not read as a part (" + error + ")";
        return false;
    }
    const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
    int found = model->FindQualifier(AsmrepText(qualifier).toUtf16());
    if (found < 0 || model->Definitions()[static_cast<std::size_t>(found)].m_entity != definition ||
        model->Files()[0].m_file->entityCount() != count) {
        reason = "the part's instances in " + slice.m_source + " are not those the part index " + index + " names";
        assembly = AsmrepAssembly();
        return false;
    }
    return true;
}

// The first file of `assembly` that is not the file the part index
// records under its path (another version of it, read after the index was
// made); empty when all are, or when the index cannot be read (its reader
// has said why).
std::string ChangedSinceIndexed(const std::string& index, const AsmrepAssembly& assembly)
{
    std::vector<StepPartIndex::FileRecord> records;
    std::string reason;
    if (!StepPartIndex::readFiles(index, records, reason)) {
        return std::string();
    }
    for (const ZEMBStepAssemblyModel::File& file : assembly.Document()->Model()->Files()) {
        if (!file.m_file || file.m_slice) {
            continue;
        }
        const std::string path = StepPartIndex::recordedPath(file.m_path);
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&](const StepPartIndex::FileRecord& r) { return r.m_path == path; });
        if (record == records.end() || !StepPartIndex::sameAsRecorded(*file.m_file, *record)) {
            return file.m_path;
        }
    }
    return std::string();
}

// Opens the source of the part: its slice when a part index is given and
// serves it, else the whole source through the finder, held against the
// index's record of what the split read. kExitOk, or the exit status of
// the error it wrote.
int OpenPart(const PartOptions& partOptions, const std::string& qualifier, AsmrepFinder& finder,
             AsmrepAssembly& assembly)
{
    const std::string& source = partOptions.m_file;
    std::string error;
    ZEMBStepModelOptions options;
    // Workers run side by side, one per processor: each reads on one thread.
    options.m_read.m_indexThreads = 1;
    // A slice is opened without the finder: it reads names the same way.
    options.m_encoding = partOptions.m_finder.m_encoding;
    options.m_latin1Escapes = partOptions.m_finder.m_latin1Escapes;
    const std::string& index = partOptions.m_partIndex;
    if (!index.empty()) {
        std::string reason;
        std::string changed;
        if (OpenSlice(index, qualifier, options, assembly, reason, changed)) {
            return kExitOk;
        }
        // Another version of the file would give a part of neither.
        if (!changed.empty()) {
            AsmrepError(changed, "changed while being read");
            return kExitFailure;
        }
        AsmrepWarning(source, "%s; reading the whole source instead", reason.c_str());
    }
    if (!finder.Open(source, options, assembly, error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    const std::string changed = index.empty() ? std::string() : ChangedSinceIndexed(index, assembly);
    if (!changed.empty()) {
        AsmrepError(changed, "changed while being read");
        assembly = AsmrepAssembly();
        return kExitFailure;
    }
    return kExitOk;
}

// Writes the part `qualifier` of `assembly` into the file `output`.
bool ConvertPart(const PartOptions& partOptions, const std::string& qualifier, const AsmrepAssembly& assembly)
{
    ZEMBConverter* created = new ZEMBConverter();
    if (created == nullptr) {
        AsmrepError("out of memory");
        return false;
    }
    ZEMBConverterHandle converter(created);
    converter->AddUserOption(ZEMBString(ZEMBOptionName::QualificationName), ZEMBValue(AsmrepText(qualifier)));
    converter->AddUserOption(ZEMBString(ZEMBStepPartWriter::DeferredFlushOption),
                             ZEMBValue(partOptions.m_deferredFlush));
    converter->SetRepresentations(ZEMBRepTypes(ZEMBString("Assembly")));

    ZEMBStepDocument* targetDocument = new ZEMBStepDocument();
    if (targetDocument == nullptr) {
        AsmrepError("out of memory");
        return false;
    }
    ZEMBDocumentHandle target(targetDocument);
    targetDocument->SetFilePath(ZEMBFilePath(ZEMBString(partOptions.m_output.c_str())));
    targetDocument->SetAssemblyImporter(ZEMBStepDocument::PartDefinitionImporter);
    ZEMIDocumentImpl sourceSide(assembly.m_document);
    ZEMIDocumentImpl targetSide(target);
    ZEMIConverterImpl conversion(converter);
    return conversion.Convert(&sourceSide, &targetSide) == ZEMB_S_OK;
}

int RunOnePart(const PartOptions& partOptions)
{
    const std::string& source = partOptions.m_file;
    const std::string& output = partOptions.m_output;
    std::string qualifier = partOptions.m_qualificationName;
    if (!partOptions.m_qualificationNameFile.empty() &&
        !AsmrepReadFile(partOptions.m_qualificationNameFile, qualifier)) {
        AsmrepError(partOptions.m_qualificationNameFile, "cannot read the qualifier");
        return kExitFailure;
    }
    AsmrepToolLog log(source);
    AsmrepFinder finder(partOptions.m_finder);
    AsmrepAssembly assembly;
    const int opened = OpenPart(partOptions, qualifier, finder, assembly);
    if (opened != kExitOk) {
        return opened;
    }
    // The library converts the first part it meets under a name; a name
    // that several parts answer to would convert one of them silently.
    const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
    const std::vector<int> named = model->DefinitionsQualified(AsmrepText(qualifier).toUtf16());
    if (named.size() > 1) {
        std::string choices;
        for (int d : named) {
            choices +=
                (choices.empty() ? "" : ", ") +
                AsmrepShown(AsmrepUtf8(ZEMBString(model->Definitions()[static_cast<std::size_t>(d)].m_qualifier)));
        }
        AsmrepError(source, "the qualifier '%s' names %zu parts; give one of %s", qualifier.c_str(), named.size(),
                    choices.c_str());
        return kExitFailure;
    }
    const std::string input = AsmrepInputAt(output, AsmrepInputsOf(assembly));
    if (!input.empty()) {
        const std::string which = input == output ? std::string() : " (it is " + input + ")";
        AsmrepError(output, "refusing to write over a file the part is read from%s", which.c_str());
        return kExitFailure;
    }
    // Only a file written over an older one can leave a temporary behind;
    // the split's workers write new files and sweep nothing.
    std::error_code absent;
    if (std::filesystem::exists(output, absent)) {
        ZEMBStepRemoveLeftoverTemporaries(std::filesystem::path(output).parent_path().string());
    }
    if (!ConvertPart(partOptions, qualifier, assembly) || !AsmrepStepFileComplete(output)) {
        if (named.empty()) {
            // The library's line says what it missed; this one, how to mend it.
            std::string closest;
            for (const std::string& near : AsmrepClosestQualifiers(*model, qualifier, 3)) {
                closest += (closest.empty() ? "; the closest are '" : "', '") + AsmrepShown(near);
            }
            AsmrepError(source, "no part has the qualifier '%s'%s; asmrep info %s lists them all", qualifier.c_str(),
                        closest.empty() ? "" : (closest + "'").c_str(), source.c_str());
        } else if (!log.Reported()) {
            AsmrepError(source, "part '%s' was not converted", qualifier.c_str());
        }
        return kExitFailure;
    }
    return kExitOk;
}

// A split's worker for several parts, which saves a process start per
// part: each is written as `asmrep part` alone would write it, its number
// in the list told in the --written file once its file is complete. The
// first part that fails ends the worker with its status; the split then
// runs every part not told written in a worker of its own.
int RunPartList(const PartOptions& partOptions)
{
    std::string text;
    std::vector<std::pair<std::string, std::string>> parts;
    if (!AsmrepReadFile(partOptions.m_partList, text) || !AsmrepReadPartList(text, parts)) {
        AsmrepError(partOptions.m_partList, "cannot read the list of parts");
        return kExitFailure;
    }
#if defined(__GLIBC__)
    // Each part's text, slice and tables are larger than the allocator
    // maps afresh for every request: kept for the next part instead, they
    // are not faulted in again part after part.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    std::ofstream written(partOptions.m_written, std::ios::binary | std::ios::app);
    if (!written) {
        AsmrepError(partOptions.m_written, "cannot write");
        return kExitFailure;
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        PartOptions one = partOptions;
        one.m_partList.clear();
        one.m_qualificationNameFile.clear();
        one.m_qualificationName = parts[k].first;
        one.m_output = parts[k].second;
        const int status = RunOnePart(one);
        if (status != kExitOk) {
            return status;
        }
        written << k << '\n' << std::flush;
        if (!written) {
            AsmrepError(partOptions.m_written, "cannot write");
            return kExitFailure;
        }
    }
    return kExitOk;
}

int RunPart(const PartOptions& partOptions)
{
    if (!partOptions.m_partList.empty()) {
        return RunPartList(partOptions);
    }
    return RunOnePart(partOptions);
}

} // namespace

void AsmrepAddPart(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<PartOptions>();
    CLI::App* command =
        AsmrepAddCommand(asmrep, "part", "converts the one part whose qualifier is Q into its own file");
    command->add_option("FILE", options->m_file, "the STEP assembly that holds the part")->required();
    CLI::Option* qualifier =
        command->add_option("--qualification-name", options->m_qualificationName, "the part's qualifier")
            ->type_name("Q")
            ->required();
    // asmrep split hands a qualifier too long for a command line to its
    // worker in a file; the option is for it alone, so the help leaves it out.
    command
        ->add_option("--qualification-name-file", options->m_qualificationNameFile,
                     "a file that holds the part's qualifier, byte for byte")
        ->group("")
        ->excludes(qualifier)
        ->each([qualifier](const std::string&) { qualifier->required(false); });
    CLI::Option* output =
        command->add_option("-o,--output", options->m_output, "the STEP file to write")->type_name("FILE")->required();
    // asmrep split hands a worker several parts in a list; for it alone.
    CLI::Option* written =
        command->add_option("--written", options->m_written, "where to tell each part of the list written")->group("");
    command->add_option("--part-list", options->m_partList, "a file listing the parts to write and their files")
        ->group("")
        ->excludes(qualifier)
        ->excludes(output)
        ->needs(written)
        ->each([qualifier, output](const std::string&) {
            qualifier->required(false);
            output->required(false);
        });
    command
        ->add_option("--part-index", options->m_partIndex,
                     "the part index a split wrote: read only the part's instances of FILE (the whole of FILE when "
                     "the index does not match it)")
        ->type_name("INDEX");
    // asmrep split's own workers leave the flushing of their part files to
    // the split, which flushes them all at once; for it alone as well.
    command->add_flag("--deferred-flush", options->m_deferredFlush, "do not wait for the part file to reach the disk")
        ->group("");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunPart(*options); });
}
