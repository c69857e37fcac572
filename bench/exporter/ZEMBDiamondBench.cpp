// Shared sub-assemblies: a diamond of L levels, each using the next twice,
// so the one part at the bottom is reached by 2^L paths. GetUniquePartsCount
// and the qualification-name search (for a name that is not there, so the
// whole assembly is searched) against a walk of every path, the way both
// went before they remembered the sub-assemblies they had walked, in one run,
// level by level. The walk of every path only runs to 20 levels: at 30 it
// would take minutes, at 40 days.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <set>

#include "ZEMBDefaultAssemblyExporter.h"
#include "ZEMBDefaultAssemblyPartDefinitionImporter.h"
#include "ZEMBDocument.h"

// The search is private to the importer; its unit tests reach it through a
// class of this name, and so does this benchmark.
class ZEMBPartDefinitionImporterTestAccess
{
public:
    static ZEMBResult Find(ZEMBDefaultAssemblyPartDefinitionImporter& importer, ZEMBAssemblyExporter* exporter,
                           ZEMBString& name, ZEMBIdentifier& definition)
    {
        return importer.FindDefinitionWithQualificationName(exporter, name, definition);
    }
};

namespace
{

// Definitions 1..L are the levels (1 the root's), L + 1 the part; level i's
// components are 1000 + 2i and 1000 + 2i + 1, both of level i + 1.
class DiamondExporter : public ZEMBDefaultAssemblyExporter
{
public:
    DiamondExporter(ZEMBDocument& document, int levels) : ZEMBDefaultAssemblyExporter(document), m_levels(levels) {}

    ZEMBResult GetComponentsCount(int& count) override
    {
        count = 2;
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) override
    {
        count = definition.GetEntityHandle() <= static_cast<std::uint64_t>(m_levels) ? 2 : 0;
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponent(int index, ZEMBIdentifier& component) override
    {
        component = ZEMBIdentifier(1000 + static_cast<std::uint64_t>(index));
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component) override
    {
        component = ZEMBIdentifier(1000 + 2 * definition.GetEntityHandle() + static_cast<std::uint64_t>(index));
        return ZEMB_S_OK;
    }
    ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) override
    {
        definition = ZEMBIdentifier((component.GetEntityHandle() - 1000) / 2 + 1);
        return ZEMB_S_OK;
    }
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override
    {
        isSubAssembly = definition.GetEntityHandle() <= static_cast<std::uint64_t>(m_levels);
        return ZEMB_S_OK;
    }
    ZEMBResult GetPartDefinitionQualifier(const ZEMBIdentifier&, ZEMBString& qualifier) override
    {
        qualifier = ZEMBString(u"leaf");
        return ZEMB_S_OK;
    }
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override
    {
        return ZEMB_E_NOT_IMPLEMENTED;
    }

private:
    int m_levels;
};

// The count as a walk of every path: each use of a sub-assembly walked again.
int EveryPathCount(ZEMBAssemblyExporter& exporter, const ZEMBIdentifier& definition, std::set<std::uint64_t>& parts)
{
    bool sub = false;
    exporter.IsSubAssembly(definition, sub);
    if (!sub) {
        return parts.insert(definition.GetEntityHandle()).second ? 1 : 0;
    }
    int count = 0;
    exporter.GetComponentsCount(definition, count);
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        ZEMBIdentifier component;
        ZEMBIdentifier child;
        exporter.GetComponent(definition, i, component);
        exporter.GetDefinition(component, child);
        sum += EveryPathCount(exporter, child, parts);
    }
    return sum;
}

void BM_DiamondUniquePartsCount(benchmark::State& state)
{
    const int levels = static_cast<int>(state.range(0));
    ZEMBDocument document(ZEMBString(u"BENCH"));
    for (auto _ : state) {
        state.PauseTiming();
        DiamondExporter* exporter = new DiamondExporter(document, levels);
        state.ResumeTiming();
        int count = 0;
        ZEMBResult result = exporter->GetUniquePartsCount(count);
        state.PauseTiming();
        delete exporter;
        if (result != ZEMB_S_OK || count != 1) {
            state.SkipWithError("wrong count");
        }
        state.ResumeTiming();
    }
    state.counters["levels"] = levels;
}

void BM_DiamondEveryPathCount(benchmark::State& state)
{
    const int levels = static_cast<int>(state.range(0));
    ZEMBDocument document(ZEMBString(u"BENCH"));
    DiamondExporter exporter(document, levels);
    for (auto _ : state) {
        std::set<std::uint64_t> parts;
        int count = 0;
        for (int i = 0; i < 2; ++i) {
            ZEMBIdentifier component;
            ZEMBIdentifier definition;
            exporter.GetComponent(i, component);
            exporter.GetDefinition(component, definition);
            count += EveryPathCount(exporter, definition, parts);
        }
        if (count != 1) {
            state.SkipWithError("wrong count");
        }
    }
    state.counters["levels"] = levels;
}

// The search as a walk of every path; nothing matches, so all is walked.
void EveryPathSearch(ZEMBAssemblyExporter& exporter, const ZEMBIdentifier& component, const ZEMBString& name,
                     ZEMBIdentifier& found)
{
    ZEMBIdentifier definition;
    exporter.GetDefinition(component, definition);
    bool sub = false;
    exporter.IsSubAssembly(definition, sub);
    if (!sub) {
        ZEMBString qualifier;
        exporter.GetPartDefinitionQualifier(definition, qualifier);
        if (name.equals(qualifier)) {
            found = definition;
        }
        return;
    }
    int count = 0;
    exporter.GetComponentsCount(definition, count);
    for (int i = 0; i < count && !found.IsValid(); ++i) {
        ZEMBIdentifier child;
        exporter.GetComponent(definition, i, child);
        EveryPathSearch(exporter, child, name, found);
    }
}

void BM_DiamondSearch(benchmark::State& state)
{
    const int levels = static_cast<int>(state.range(0));
    ZEMBDocument document(ZEMBString(u"BENCH"));
    DiamondExporter exporter(document, levels);
    ZEMBDocument target(ZEMBString(u"BENCH"));
    ZEMBDefaultAssemblyPartDefinitionImporter importer(target);
    ZEMBString name(u"absent");
    for (auto _ : state) {
        ZEMBIdentifier found;
        ZEMBResult result = ZEMBPartDefinitionImporterTestAccess::Find(importer, &exporter, name, found);
        if (result != ZEMB_E_FAIL || found.IsValid()) {
            state.SkipWithError("found what is not there");
        }
    }
    state.counters["levels"] = levels;
}

void BM_DiamondEveryPathSearch(benchmark::State& state)
{
    const int levels = static_cast<int>(state.range(0));
    ZEMBDocument document(ZEMBString(u"BENCH"));
    DiamondExporter exporter(document, levels);
    ZEMBString name(u"absent");
    for (auto _ : state) {
        ZEMBIdentifier found;
        for (int i = 0; i < 2 && !found.IsValid(); ++i) {
            ZEMBIdentifier component;
            exporter.GetComponent(i, component);
            EveryPathSearch(exporter, component, name, found);
        }
        if (found.IsValid()) {
            state.SkipWithError("found what is not there");
        }
    }
    state.counters["levels"] = levels;
}

// Level by level, ours and the walk of every path side by side.
BENCHMARK(BM_DiamondUniquePartsCount)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondEveryPathCount)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondSearch)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondEveryPathSearch)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondUniquePartsCount)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondEveryPathCount)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondSearch)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondEveryPathSearch)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondUniquePartsCount)->Arg(30)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiamondSearch)->Arg(30)->Arg(40)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
