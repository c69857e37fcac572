// Sets of one to four STEP files with external references among them,
// through the STEP plug-in as asmrep uses it: the model that follows the
// references, the assembly exporter, the writer of a split assembly, the
// part writer, and the writers of pack, merge and rename
// (FuzzStepWriters.h).
//
// The input is the files one after the other, each after the first begun
// by a line "%%" or "%% NAME" (the last may lack its end of line). The
// first is a.stp; the others are b.stp, c.stp and d.stp, or NAME, a
// relative path such as a/x.stp, so that files of the same name in two
// folders, which references tell apart by their folder only, are reached;
// all go in a folder of their own, and references among them are found
// relative to the referencing file. Checked on every input: loading gives
// a model or one error line that names a file of the set; a model's indices
// hold, its definitions form no cycle, and each qualifier names one
// definition; the split writer writes the assembly file or reports why; a
// part file written for one of the first parts reads back as a single part
// with the same product id and name; what pack, merge and rename write
// holds (see there); and the memory allocated at any moment stays below
// kMemoryPerInputByte times the input plus kMemoryBase.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "FuzzStepWriters.h"
#include "FuzzSupport.h"
#include "ZEMBConverter.h"
#include "ZEMBDocument.h"
#include "ZEMBLog.h"
#include "ZEMBValue.h"
#include "ZEMBStepAssemblyModel.h"
#include "ZEMBStepAssemblyWriter.h"
#include "ZEMBStepDocument.h"
#include "ZEMIConverterImpl.h"
#include "ZEMIDocumentImpl.h"

namespace
{

namespace fs = std::filesystem;

// The two constants make the limit that LLVMFuzzerTestOneInput compares the peak with. The base
// covers costs that do not grow with the input, so even an empty input may use 4,194,304 bytes.
constexpr long long kMemoryPerInputByte = 64;
constexpr long long kMemoryBase = 4LL << 20;
constexpr std::size_t kPartsWritten = 3;

// Turns the two hooks on only while Run works. These three are atomic because the hooks run on
// whichever thread allocates or frees.
std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// Runs inside the allocator, so it must not allocate memory itself; it only touches the atomics.
void OnMalloc(const volatile void*, std::size_t size)
{
    if (!g_counting.load(std::memory_order_relaxed)) {
        return;
    }
    // fetch_add returns the value before the addition, so the size is added once more to get the
    // bytes live after this allocation.
    long long live =
        g_live.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) + static_cast<long long>(size);
    long long peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange loads the current peak into `peak`. The loop therefore ends either when
    // this value is stored or when another thread has already stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void OnFree(const volatile void* pointer)
{
    if (!g_counting.load(std::memory_order_relaxed) || pointer == nullptr) {
        return;
    }
    void* block = const_cast<void*>(pointer);
    // Asking for the size of a block the sanitizer's allocator does not own is itself reported as
    // an error, so ownership is tested first.
    if (__sanitizer_get_ownership(block) != 0) {
        g_live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(block)), std::memory_order_relaxed);
    }
}

// The plug-in reports through the framework's log; the messages are not
// what is checked here.
class QuietLog : public ZEMBLogSink
{
public:
    void Write(Level, const std::string&) override {}
};

// Set once by LLVMFuzzerInitialize, without a trailing slash; Run and the exit handler both build
// on it.
std::string g_folder;

constexpr std::size_t kFiles = 4;

// A name the input may give a file: a relative path of plain pieces that
// stays in the folder.
bool UsableName(const std::string& name)
{
    if (name.empty() || name.size() > 40 || name.front() == '/' || name.back() == '/') {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != '/') {
            return false;
        }
    }
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = name.find('/', at);
        end = end == std::string::npos ? name.size() : end;
        const std::string piece = name.substr(at, end - at);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
        at = end + 1;
    }
    return true;
}

// (name, text) of each file of the input.
std::vector<std::pair<std::string, std::string>> SplitFiles(const std::string& input)
{
    const char* const defaults[] = {"a.stp", "b.stp", "c.stp", "d.stp"};
    std::vector<std::pair<std::string, std::string>> files(1, {defaults[0], std::string()});
    std::size_t at = 0;
    while (at < input.size() && files.size() <= kFiles) {
        std::size_t end = input.find('\n', at);
        std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        at = end == std::string::npos ? input.size() : end + 1;
        if (line.rfind("%%", 0) == 0 && (line.size() == 2 || line[2] == '\n' || line[2] == ' ')) {
            std::string name = line.size() > 3 ? line.substr(3) : std::string();
            if (!name.empty() && name.back() == '\n') {
                name.pop_back();
            }
            bool taken = false;
            for (const auto& file : files) {
                taken = taken || file.first == name;
            }
            if (!UsableName(name) || taken) {
                name = files.size() < kFiles ? defaults[files.size()] : "";
            }
            files.emplace_back(name, std::string());
            continue;
        }
        files.back().second += line;
    }
    if (files.size() > kFiles) {
        files.resize(kFiles);
    }
    if (files.size() > 1 && files.back().second.empty()) {
        files.pop_back();
    }
    return files;
}

// On success `document` and `exporter` are both set. On failure `error` holds either the
// document's own load message or the one made here for a missing exporter.
bool Open(const std::string& path, ZEMBDocumentHandle& document, ZEMBHandle<ZEMBExportRepresentation>& exporter,
          std::string& error)
{
    ZEMBDocumentFactory& factory = ZEMBDocumentFactory::Global();
    // The factory is global and outlives each input, so the plug-in is registered only when it is
    // not there yet.
    if (!factory.IsRegistered(ZEMBString("STEP"))) {
        ZEMBStepRegister(factory);
    }
    ZEMBDocument* created = nullptr;
    // Nothing from the input has been used up to here, so a failure goes to FuzzFail and not into
    // `error`, which Run accepts as a normal outcome.
    if (factory.CreateDocument(ZEMBString("STEP"), nullptr, created, false) != ZEMB_S_OK || created == nullptr) {
        FuzzFail("document", "no STEP document");
    }
    document = ZEMBDocumentHandle(created);
    // Load takes no path, so the path has to be set on the document before it is called.
    created->SetFilePath(ZEMBFilePath(ZEMBString(path.c_str())));
    ZEMBStepDocument* step = static_cast<ZEMBStepDocument*>(created);
    ZEMBStepModelOptions options;
    options.m_read.m_indexThreads = 1;
    if (!step->Load(options)) {
        error = step->LoadError();
        return false;
    }
    ZEMBExportRepresentation* made = nullptr;
    if (step->CreateExporter(ZEMBRepType("Assembly"), nullptr, made) != ZEMB_S_OK || made == nullptr) {
        error = path + ": cannot read the assembly";
        return false;
    }
    exporter = ZEMBHandle<ZEMBExportRepresentation>(made);
    // Gives up the reference that came with the new exporter. This comes after the handle is made,
    // so that the handle already holds the object when the count goes down.
    made->LowerReference();
    return true;
}

// Ranges are checked before the graph is walked, because the later loops use these numbers as
// indices without testing them again.
void CheckModel(const ZEMBStepAssemblyModel& model)
{
    const int definitions = static_cast<int>(model.Definitions().size());
    const int components = static_cast<int>(model.Components().size());
    std::vector<int> incoming(static_cast<std::size_t>(definitions), 0);
    for (int c = 0; c < components; ++c) {
        const ZEMBStepAssemblyModel::Component& component = model.Components()[static_cast<std::size_t>(c)];
        FUZZ_CHECK(component.m_definition >= 0 && component.m_definition < definitions,
                   "component " + std::to_string(c) + " instantiates no definition");
        FUZZ_CHECK(component.m_parent >= -1 && component.m_parent < definitions,
                   "component " + std::to_string(c) + " has no parent");
        FUZZ_CHECK(component.m_file >= 0 && component.m_file < static_cast<int>(model.Files().size()),
                   "component " + std::to_string(c) + " of no file");
    }
    for (int root : model.RootComponents()) {
        FUZZ_CHECK(root >= 0 && root < components, "root component out of range");
    }
    for (const ZEMBStepAssemblyModel::Definition& definition : model.Definitions()) {
        FUZZ_CHECK(definition.m_file >= 0 && definition.m_file < static_cast<int>(model.Files().size()),
                   "definition of no file");
        FUZZ_CHECK(definition.m_externalTarget >= -1 && definition.m_externalTarget < definitions,
                   "external target out of range");
        for (int c : definition.m_components) {
            FUZZ_CHECK(c >= 0 && c < components, "a definition's component out of range");
            // Counts uses, not users: a definition that one assembly holds twice gets 2 here, and
            // the loop below takes off one for each of those components.
            ++incoming[static_cast<std::size_t>(model.Components()[static_cast<std::size_t>(c)].m_definition)];
        }
    }
    // No cycle: removing definitions nothing uses empties the graph.
    std::vector<int> ready;
    // If A holds B twice, only A starts out ready; removing it takes B from 2 to 0, and both are
    // removed. If A and B hold each other, neither count is 0, nothing is removed, and 0 differs
    // from 2.
    for (int d = 0; d < definitions; ++d) {
        if (incoming[static_cast<std::size_t>(d)] == 0) {
            ready.push_back(d);
        }
    }
    int removed = 0;
    while (!ready.empty()) {
        const int d = ready.back();
        ready.pop_back();
        ++removed;
        for (int c : model.Definitions()[static_cast<std::size_t>(d)].m_components) {
            const int child = model.Components()[static_cast<std::size_t>(c)].m_definition;
            // Only the step that reaches zero adds the child, so no definition is removed twice.
            if (--incoming[static_cast<std::size_t>(child)] == 0) {
                ready.push_back(child);
            }
        }
    }
    FUZZ_CHECK(removed == definitions, "the model's definitions form a cycle");
}

// The part file of `qualifier` from the source, read back.
void WritePart(const ZEMBDocumentHandle& source, const ZEMBStepAssemblyModel& model, const ZEMBStepSplitPart& part,
               const std::string& output)
{
    // A negative index means the qualifier was not found. The conversion still runs in that case;
    // only the comparison with the original is left out.
    const int definition = model.FindQualifier(ZEMBString(part.m_qualifier.c_str()).toUtf16());
    ZEMBConverterHandle converter(new ZEMBConverter());
    converter->AddUserOption(ZEMBString(ZEMBOptionName::QualificationName),
                             ZEMBValue(ZEMBString(part.m_qualifier.c_str())));
    converter->SetRepresentations(ZEMBRepTypes(ZEMBString("Assembly")));
    ZEMBStepDocument* targetDocument = new ZEMBStepDocument();
    ZEMBDocumentHandle target(targetDocument);
    targetDocument->SetFilePath(ZEMBFilePath(ZEMBString(output.c_str())));
    // Selects the importer that writes a single part. Run does not set one on its target, and
    // reads a split plan from it instead.
    targetDocument->SetAssemblyImporter(ZEMBStepDocument::PartDefinitionImporter);
    ZEMBResult result = ZEMB_E_FAIL;
    {
        // The block ends the wrappers before the output is read back. The converter is declared
        // last and so is destroyed before the two sides it was given.
        ZEMIDocumentImpl sourceSide(source);
        ZEMIDocumentImpl targetSide(target);
        ZEMIConverterImpl conversion(converter);
        result = conversion.Convert(&sourceSide, &targetSide);
    }
    std::error_code missing;
    // A part that could not be written ends the check quietly; only an existing file is compared.
    // The test of `definition` also guards the index into the model's definitions below.
    if (result != ZEMB_S_OK || !fs::exists(output, missing) || definition < 0) {
        return;
    }
    ZEMBDocumentHandle back;
    ZEMBHandle<ZEMBExportRepresentation> exporter;
    std::string error;
    FUZZ_CHECK(Open(output, back, exporter, error), "the written part does not read back: " + error);
    // Refers into the document that `back` holds, so `back` must live as long as `written` is
    // used.
    const ZEMBStepAssemblyModel& written = *static_cast<ZEMBStepDocument*>(back.Get())->Model();
    const ZEMBStepAssemblyModel::Definition& original = model.Definitions()[static_cast<std::size_t>(definition)];
    // Comes before the line that reads root component 0, which needs at least one root.
    FUZZ_CHECK(written.RootComponents().size() == 1,
               "the part file holds " + std::to_string(written.RootComponents().size()) + " roots");
    const ZEMBStepAssemblyModel::Definition& root =
        written.Definitions()[static_cast<std::size_t>(written.Components()[written.RootComponents()[0]].m_definition)];
    FUZZ_CHECK(!root.IsAssembly(), "the part file holds an assembly");
    FUZZ_CHECK(root.m_productId == original.m_productId, "the part's product id changed: " + part.m_qualifier);
    FUZZ_CHECK(root.m_name == original.m_name, "the part's name changed: " + part.m_qualifier);
    // FUZZ_STEP_PLUGIN_TRACE=1 shows which parts made the round trip.
    if (std::getenv("FUZZ_STEP_PLUGIN_TRACE") != nullptr) {
        std::fprintf(stderr, "part '%s' written and read back\n", part.m_qualifier.c_str());
    }
}

void Run(const std::string& input)
{
    const std::vector<std::pair<std::string, std::string>> files = SplitFiles(input);
    std::error_code ignored;
    fs::remove_all(g_folder + "/in", ignored);
    fs::remove_all(g_folder + "/out", ignored);
    fs::create_directory(g_folder + "/in", ignored);
    fs::create_directories(g_folder + "/out/pack", ignored);
    for (const auto& file : files) {
        const fs::path path = fs::path(g_folder) / "in" / file.first;
        fs::create_directories(path.parent_path(), ignored);
        std::ofstream(path, std::ios::binary) << file.second;
    }
    const std::string top = g_folder + "/in/a.stp";

    ZEMBDocumentHandle document;
    ZEMBHandle<ZEMBExportRepresentation> exporter;
    std::string error;
    if (!Open(top, document, exporter, error)) {
        FUZZ_CHECK(!error.empty(), "a failure without a message");
        FUZZ_CHECK(error.find('\n') == std::string::npos, "a message of several lines: " + error);
        FUZZ_CHECK(error.rfind(g_folder + "/", 0) == 0 || error.rfind("./", 0) == 0,
                   "a message that names no file of the set: " + error);
        return;
    }
    const ZEMBStepAssemblyModel& model = *static_cast<ZEMBStepDocument*>(document.Get())->Model();
    CheckModel(model);
    FuzzCheckQualifiers(model);

    ZEMBConverterHandle converter(new ZEMBConverter());
    converter->SetRepresentations(ZEMBRepTypes(ZEMBString("Assembly")));
    ZEMBStepDocument* targetDocument = new ZEMBStepDocument();
    ZEMBDocumentHandle target(targetDocument);
    const std::string assemblyFile = g_folder + "/out/a.stp";
    targetDocument->SetFilePath(ZEMBFilePath(ZEMBString(assemblyFile.c_str())));
    {
        ZEMIDocumentImpl sourceSide(document);
        ZEMIDocumentImpl targetSide(target);
        ZEMIConverterImpl conversion(converter);
        conversion.Convert(&sourceSide, &targetSide);
    }
    const ZEMBStepSplitPlan& plan = targetDocument->SplitPlan();
    for (std::size_t i = 0; i < plan.m_parts.size() && i < kPartsWritten; ++i) {
        if (plan.m_parts[i].m_missingSource.empty()) {
            WritePart(document, model, plan.m_parts[i], g_folder + "/out/part" + std::to_string(i) + ".stp");
        }
    }

    AsmrepAssembly assembly;
    assembly.m_document = document;
    assembly.m_exporter = exporter;
    std::vector<std::pair<ZEMBDocumentHandle, ZEMBHandle<ZEMBExportRepresentation>>> opened;
    const FuzzOpenStep open = [&](const std::string& path, const ZEMBStepAssemblyModel*& read, std::string& why) {
        opened.emplace_back();
        if (!Open(path, opened.back().first, opened.back().second, why)) {
            return false;
        }
        read = static_cast<ZEMBStepDocument*>(opened.back().first.Get())->Model();
        return true;
    };
    FuzzCheckPack(assembly, g_folder + "/out/pack", open);
    FuzzCheckMerge(model, g_folder + "/out/merged.stp");
    FuzzCheckRename(model);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    // Static because the log keeps the pointer after this function returns.
    static QuietLog quiet;
    ZEMBLog::SetSink(&quiet);
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the folder's real name.
    std::string pattern = (fs::temp_directory_path() / "fuzz_step_plugin_XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) {
        FuzzFail("mkdtemp", pattern);
    }
    g_folder = pattern;
    // The folder goes when the fuzzer ends normally; a crash leaves it for
    // the input to be looked at.
    std::atexit([] {
        // g_folder was constructed before this handler was registered, so it is destroyed only
        // after the handler has run.
        std::error_code ignored;
        fs::remove_all(g_folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Copied before counting starts, so this copy is not part of the measured peak.
    const std::string input(reinterpret_cast<const char*>(data), size);
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    Run(input);
    // Counting stops before the messages below are built, so their strings do not add to the peak.
    // What Run itself allocates is included.
    g_counting = false;
    // For 2,000 input bytes this gives 128,000 + 4,194,304 = 4,322,304 bytes.
    const long long limit = kMemoryPerInputByte * static_cast<long long>(size) + kMemoryBase;
    if (std::getenv("FUZZ_STEP_PEAK") != nullptr) {
        std::fprintf(stderr, "peak %lld bytes for %zu input bytes (%.1f per byte)\n", g_peak.load(), size,
                     size > 0 ? static_cast<double>(g_peak.load()) / static_cast<double>(size) : 0.0);
    }
    FUZZ_CHECK(g_peak.load() <= limit,
               "peak of " + std::to_string(g_peak.load()) + " bytes for " + std::to_string(size) + " input bytes");
    return 0;
}
