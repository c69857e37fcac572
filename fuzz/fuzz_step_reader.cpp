// Mutated STEP files through the reader and the product structure.
//
// Checked on every input: an error names the file, has a reason and, when
// it is located, a line and column inside the input; a model is consistent
// (every usage joins two known definitions, each definition's children are
// its usages, the structure has no cycle, every entity decodes or fails
// with an error of its own); the memory allocated at any moment stays
// below kMemoryPerInputByte times the input's size plus kMemoryBase; and
// indexing in chunks on several threads gives the entities, or the error,
// of one pass.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "FuzzSupport.h"
#include "StepFile.h"
#include "StepProductStructure.h"

namespace
{

// On the examples and the public sample files the peak during indexing,
// structure and the decoding of every entity is 1.3 to 2.4 bytes per input
// byte above a base of about 45 KB (16 per byte only for files of 3 KB).
// One of those bytes is the reader's own copy of the input.
constexpr long long kMemoryPerInputByte = 16;
constexpr long long kMemoryBase = 1LL << 20;
const char* const kName = "fuzz.stp";

std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void OnMalloc(const volatile void*, std::size_t size)
{
    if (!g_counting.load(std::memory_order_relaxed)) {
        return;
    }
    long long live =
        g_live.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) + static_cast<long long>(size);
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void OnFree(const volatile void* pointer)
{
    if (!g_counting.load(std::memory_order_relaxed) || pointer == nullptr) {
        return;
    }
    // Blocks from before counting started lower the figure, which only
    // loosens the bound.
    void* block = const_cast<void*>(pointer);
    if (__sanitizer_get_ownership(block) != 0) {
        g_live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(block)), std::memory_order_relaxed);
    }
}

void CheckError(const StepError& error, const std::string& input, const char* stage)
{
    const std::string shown = std::string(stage) + ": " + error.message();
    FUZZ_CHECK(error.m_file == kName, shown);
    FUZZ_CHECK(!error.m_reason.empty(), shown);
    if (error.m_line == 0) {
        return;
    }
    FUZZ_CHECK(error.m_column >= 1, shown);
    const std::uint64_t lines = static_cast<std::uint64_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    FUZZ_CHECK(error.m_line <= lines, shown + " (input has " + std::to_string(lines) + " lines)");
    // The line's start, counting from 1; the column may point just past its
    // last byte.
    std::size_t start = 0;
    for (std::uint64_t line = 1; line < error.m_line; ++line) {
        start = input.find('\n', start) + 1;
    }
    std::size_t end = input.find('\n', start);
    const std::size_t length = (end == std::string::npos ? input.size() : end) - start;
    FUZZ_CHECK(error.m_column <= length + 1, shown + " (line has " + std::to_string(length) + " bytes)");
}

void CheckStructure(const StepProductStructure& structure)
{
    const auto& definitions = structure.definitions();
    const auto& usages = structure.usages();
    std::unordered_map<std::uint64_t, std::size_t> index;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        FUZZ_CHECK(structure.definition(definitions[i].m_entityId) == &definitions[i],
                   "definition #" + std::to_string(definitions[i].m_entityId) + " not found by its id");
        index[definitions[i].m_entityId] = i;
    }
    std::vector<std::size_t> incoming(definitions.size(), 0);
    for (const StepUsage& usage : usages) {
        const std::string shown = "usage #" + std::to_string(usage.m_entityId);
        FUZZ_CHECK(index.count(usage.m_parent) != 0, shown + ": unknown parent");
        FUZZ_CHECK(index.count(usage.m_child) != 0, shown + ": unknown child");
        ++incoming[index[usage.m_child]];
    }
    std::size_t childCount = 0;
    for (const StepDefinition& definition : definitions) {
        for (std::size_t child : definition.m_children) {
            FUZZ_CHECK(child < usages.size() && usages[child].m_parent == definition.m_entityId,
                       "definition #" + std::to_string(definition.m_entityId) + ": a child that is not its usage");
        }
        childCount += definition.m_children.size();
        FUZZ_CHECK(structure.children(definition).size() == definition.m_children.size(), "children() differs");
    }
    FUZZ_CHECK(childCount == usages.size(), "usages not listed under their parents");

    // No cycle: repeatedly removing definitions that nothing uses empties
    // the graph.
    std::vector<std::size_t> ready;
    std::size_t rootCount = 0;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (incoming[i] == 0) {
            ready.push_back(i);
            ++rootCount;
        }
    }
    FUZZ_CHECK(structure.roots().size() == rootCount, "roots() differs from the definitions nothing uses");
    std::size_t removed = 0;
    while (!ready.empty()) {
        std::size_t at = ready.back();
        ready.pop_back();
        ++removed;
        for (std::size_t child : definitions[at].m_children) {
            std::size_t target = index[usages[child].m_child];
            if (--incoming[target] == 0) {
                ready.push_back(target);
            }
        }
    }
    FUZZ_CHECK(removed == definitions.size(), "the structure has a cycle");
}

// What the index holds, in a form two reads can be compared by.
struct IndexSummary {
    bool m_ok = false;
    std::string m_error;
    std::vector<std::uint64_t> m_ids;
    std::vector<std::string> m_types;
    std::vector<std::string> m_bodies;
};

IndexSummary Summarise(const std::string& input, int indexThreads)
{
    StepReadOptions options;
    options.m_indexThreads = indexThreads;
    auto file = StepFile::fromMemory(kName, input, options);
    IndexSummary summary;
    summary.m_ok = file.ok();
    if (!file) {
        summary.m_error = file.error().message();
        return summary;
    }
    const StepFile& indexed = file.value();
    indexed.forEachEntity([&](std::uint64_t id, std::uint32_t typeIndex) {
        summary.m_ids.push_back(id);
        summary.m_types.push_back(indexed.type(typeIndex).m_name);
        summary.m_bodies.emplace_back(indexed.entityBody(id));
        return true;
    });
    return summary;
}

// Indexing in chunks on several threads gives the index, or the error, of
// one pass.
void CompareChunkedIndex(const std::string& input)
{
    const int threads = 2 + static_cast<int>(input.size() % 7);
    const IndexSummary single = Summarise(input, 1);
    const IndexSummary chunked = Summarise(input, threads);
    const std::string where = " with " + std::to_string(threads) + " chunks";
    FUZZ_CHECK(single.m_ok == chunked.m_ok,
               "one pass and chunks disagree" + where + ": " + single.m_error + " / " + chunked.m_error);
    FUZZ_CHECK(single.m_error == chunked.m_error,
               "errors differ" + where + ": " + single.m_error + " / " + chunked.m_error);
    FUZZ_CHECK(single.m_ids == chunked.m_ids, "entity ids differ" + where);
    FUZZ_CHECK(single.m_types == chunked.m_types, "entity types differ" + where);
    FUZZ_CHECK(single.m_bodies == chunked.m_bodies, "entity bodies differ" + where);
}

void Read(const std::string& input)
{
    StepReadOptions onePass;
    onePass.m_indexThreads = 1;
    auto file = StepFile::fromMemory(kName, input, onePass);
    if (!file) {
        CheckError(file.error(), input, "index");
        return;
    }
    const StepFile& indexed = file.value();
    auto structure = StepProductStructure::build(indexed);
    if (structure) {
        CheckStructure(structure.value());
    } else {
        CheckError(structure.error(), input, "structure");
    }
    std::size_t decoded = 0;
    indexed.forEachEntity([&](std::uint64_t id, std::uint32_t typeIndex) {
        FUZZ_CHECK(typeIndex < indexed.typeCount(), "type index out of range for #" + std::to_string(id));
        auto instance = indexed.decode(id);
        if (!instance) {
            CheckError(instance.error(), input, "decode");
        }
        indexed.references(id);
        return ++decoded < 2000;
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    Read(input);
    g_counting = false;
    CompareChunkedIndex(input);
    const long long limit = kMemoryPerInputByte * static_cast<long long>(size) + kMemoryBase;
    // For measuring the multiple on real files: FUZZ_STEP_PEAK=1 prints it.
    if (std::getenv("FUZZ_STEP_PEAK") != nullptr) {
        std::fprintf(stderr, "peak %lld bytes for %zu input bytes (%.1f per byte)\n", g_peak.load(), size,
                     size > 0 ? static_cast<double>(g_peak.load()) / static_cast<double>(size) : 0.0);
    }
    FUZZ_CHECK(g_peak.load() <= limit,
               "peak of " + std::to_string(g_peak.load()) + " bytes for " + std::to_string(size) + " input bytes");
    return 0;
}
