// Save paths for many parts: all of one name against all of distinct names
// (the goal is at most twice the cost), and, for contrast, the numbering
// rule that tries _1, _2, ... from the start for every part.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZEMBDefaultAssemblyExporter.h"
#include "ZEMBDefaultAssemblyImporter.h"
#include "ZEMBHashSet.h"

namespace
{

// Answers only definition names, from a list indexed by entity handle.
class NamingExporter : public ZEMBDefaultAssemblyExporter
{
public:
    NamingExporter(ZEMBDocument& document, std::vector<ZEMBString> names)
        : ZEMBDefaultAssemblyExporter(document), m_names(std::move(names))
    {
    }

    ZEMBResult GetDefinitionName(const ZEMBIdentifier& definition, ZEMBString& name) override
    {
        name = m_names[static_cast<std::size_t>(definition.GetEntityHandle())];
        return ZEMB_S_OK;
    }

    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override { return ZEMB_E_FAIL; }

private:
    std::vector<ZEMBString> m_names;
};

std::vector<ZEMBString> Names(int count, bool distinct)
{
    std::vector<ZEMBString> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        names.push_back(distinct ? ZEMBString(("Bolt" + std::to_string(i)).c_str()) : ZEMBString("Bolt"));
    }
    return names;
}

void HandOutSavePaths(benchmark::State& state, bool distinct)
{
    const int parts = static_cast<int>(state.range(0));
    ZEMBDocument source;
    ZEMBDocument target;
    target.SetFilePath(ZEMBFilePath(ZEMBString("C:\\out\\engine.asm")));
    NamingExporter exporter(source, Names(parts, distinct));
    for (auto _ : state) {
        ZEMBDefaultAssemblyImporter importer(target);
        ZEMBFilePath path;
        for (int i = 0; i < parts; ++i) {
            importer.GetPartSavePath(exporter, ZEMBIdentifier(static_cast<std::uint64_t>(i)), path, true);
        }
        benchmark::DoNotOptimize(path);
    }
    state.SetItemsProcessed(state.iterations() * parts);
}

void BM_SavePathsSameName(benchmark::State& state)
{
    HandOutSavePaths(state, false);
}
void BM_SavePathsDistinctNames(benchmark::State& state)
{
    HandOutSavePaths(state, true);
}
BENCHMARK(BM_SavePathsSameName)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePathsDistinctNames)->Arg(10000)->Unit(benchmark::kMillisecond);

// Only the numbering of a path taken n times over, each part trying from _1
// again: n * n / 2 look-ups.
void BM_NaiveNumberingSameName(benchmark::State& state)
{
    const int parts = static_cast<int>(state.range(0));
    const ZEMBString text("C:\\out\\Bolt");
    for (auto _ : state) {
        ZEMBHashSet<ZEMBFilePath> used(12);
        for (int i = 0; i < parts; ++i) {
            ZEMBFilePath candidate(text, true);
            if (used.Find(candidate) != -1) {
                for (int k = 1;; ++k) {
                    candidate = ZEMBFilePath(text + ZEMBString("_") + ZEMBStringFromInteger(k), false);
                    if (used.Find(candidate) == -1) {
                        break;
                    }
                }
            }
            used.Add(candidate);
        }
        benchmark::DoNotOptimize(used.m_count);
    }
    state.SetItemsProcessed(state.iterations() * parts);
}
BENCHMARK(BM_NaiveNumberingSameName)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
