// Unique part counting over a synthetic assembly: the root holds one
// instance of each of 100 sub-assemblies, and the sub-assemblies share out
// the part instances among 10,000 parts (100 parts of their own each). The
// number of part instances is the argument. A part is counted once over an
// exporter's life, so every iteration counts with a fresh exporter, built
// and destroyed outside the timed region.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ZEMBDefaultAssemblyExporter.h"
#include "ZEMBDocument.h"

namespace
{

const int kSubAssemblies = 100;
const int kParts = 10000;
const int kPartsPerSubAssembly = kParts / kSubAssemblies;

// Definitions have handles 1..kParts (parts) and kParts+1..kParts+100
// (sub-assemblies). A component's handle is its index in `definitionOf`:
// the root's components first, then each sub-assembly's in one run.
struct Model {
    std::vector<ZEMBIdentifier> definitionOf;
    std::vector<bool> isSubAssembly;
    std::vector<int> firstComponent;
    std::vector<int> componentCount;
    std::vector<ZEMBIdentifier> root;

    explicit Model(int instances)
    {
        isSubAssembly.assign(kParts + kSubAssemblies + 1, false);
        for (int s = 0; s < kSubAssemblies; ++s) {
            const std::uint64_t subAssembly = kParts + 1 + static_cast<std::uint64_t>(s);
            isSubAssembly[subAssembly] = true;
            root.emplace_back(definitionOf.size());
            definitionOf.emplace_back(subAssembly);
        }
        for (int s = 0; s < kSubAssemblies; ++s) {
            const int count = instances / kSubAssemblies + (s < instances % kSubAssemblies ? 1 : 0);
            firstComponent.push_back(static_cast<int>(definitionOf.size()));
            componentCount.push_back(count);
            for (int i = 0; i < count; ++i) {
                const int part = s * kPartsPerSubAssembly + i % kPartsPerSubAssembly;
                definitionOf.emplace_back(static_cast<std::uint64_t>(part + 1));
            }
        }
    }
};

class ArrayExporter : public ZEMBDefaultAssemblyExporter
{
public:
    ArrayExporter(ZEMBDocument& document, const Model& model) : ZEMBDefaultAssemblyExporter(document), m_model(model) {}

    ZEMBResult GetComponentsCount(int& count) override
    {
        count = static_cast<int>(m_model.root.size());
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) override
    {
        count = m_model.componentCount[SubAssemblyIndex(definition)];
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponent(int index, ZEMBIdentifier& component) override
    {
        component = m_model.root[static_cast<std::size_t>(index)];
        return ZEMB_S_OK;
    }
    ZEMBResult GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component) override
    {
        component =
            ZEMBIdentifier(static_cast<std::uint64_t>(m_model.firstComponent[SubAssemblyIndex(definition)] + index));
        return ZEMB_S_OK;
    }
    ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) override
    {
        definition = m_model.definitionOf[component.GetEntityHandle()];
        return ZEMB_S_OK;
    }
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override
    {
        isSubAssembly = m_model.isSubAssembly[definition.GetEntityHandle()];
        return ZEMB_S_OK;
    }
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override
    {
        return ZEMB_E_NOT_IMPLEMENTED;
    }

private:
    static std::size_t SubAssemblyIndex(const ZEMBIdentifier& definition)
    {
        return static_cast<std::size_t>(definition.GetEntityHandle() - kParts - 1);
    }
    const Model& m_model;
};

void BM_UniquePartsCount(benchmark::State& state)
{
    const int instances = static_cast<int>(state.range(0));
    const Model model(instances);
    ZEMBDocument document(ZEMBString(u"BENCH"));
    const int expected = instances < kParts ? instances : kParts;
    for (auto _ : state) {
        state.PauseTiming();
        ArrayExporter* exporter = new ArrayExporter(document, model);
        state.ResumeTiming();
        int count = 0;
        ZEMBResult result = exporter->GetUniquePartsCount(count);
        benchmark::DoNotOptimize(count);
        state.PauseTiming();
        delete exporter;
        if (result != ZEMB_S_OK || count != expected) {
            state.SkipWithError("wrong count");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * instances);
    state.counters["ns_per_instance"] =
        benchmark::Counter(static_cast<double>(instances) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_UniquePartsCount)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
