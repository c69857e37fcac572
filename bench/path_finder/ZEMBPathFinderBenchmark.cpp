// Resolves 10,000 components along a search path of 20 real directories, in
// the existence way (every candidate probed on disk) and in the listing way
// (one cached listing per directory, handed from finder to finder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBFileSystem.h"

namespace
{

constexpr int kComponents = 10000;
constexpr int kDirectories = 20;
// Every 200th component is stored nowhere: 50 of them walk the whole path.
constexpr int kMissingEvery = 200;

class CountingFileSystem : public ZEMBFileSystemWrapper
{
public:
    explicit CountingFileSystem(ZEMBFileSystem& target) : ZEMBFileSystemWrapper(target) {}
    bool FileExists(const ZEMBString& path) override
    {
        ++existenceChecks;
        return m_target.FileExists(path);
    }
    bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override
    {
        ++directoryReads;
        return m_target.ListFiles(directory, names);
    }
    long existenceChecks = 0;
    long directoryReads = 0;
};

struct Tree {
    std::filesystem::path root;
    ZEMBString searchPath;
    std::vector<ZEMBFilePath> components;
};

std::string ComponentName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "c%05d.prt", i);
    return name;
}

std::filesystem::path g_base;
int g_generation = 0;

Tree BuildTree()
{
    Tree tree;
    tree.root = g_base / ("g" + std::to_string(g_generation++));
    std::string searchPath;
    for (int d = 0; d < kDirectories; ++d) {
        std::filesystem::path directory = tree.root / ("d" + std::to_string(d));
        std::filesystem::create_directories(directory);
        searchPath += (d > 0 ? ";" : "") + directory.string();
    }
    tree.searchPath = ZEMBString(searchPath.c_str());
    for (int i = 0; i < kComponents; ++i) {
        std::string name = ComponentName(i);
        if (i % kMissingEvery != kMissingEvery - 1) {
            std::ofstream(tree.root / ("d" + std::to_string(i % kDirectories)) / name) << "x";
        }
        tree.components.push_back(ZEMBFilePath(ZEMBString(("X:\\old\\" + name).c_str()), false));
    }
    return tree;
}

void RemoveTree(const Tree& tree)
{
    std::error_code error;
    std::filesystem::remove_all(tree.root, error);
}

// Cold: every run gets a tree of its own, so each name is looked up in each
// directory for the first time, as in one translation. Warm: the runs share
// one tree, and the kernel answers repeated misses from its cache.
class TreeOfRuns
{
public:
    TreeOfRuns(benchmark::State& state) : m_cold(state.range(0) != 0), m_tree(BuildTree())
    {
        if (!m_cold) {
            Settle();
        }
    }
    ~TreeOfRuns() { RemoveTree(m_tree); }
    const Tree& Next(benchmark::State& state)
    {
        if (m_cold && m_used) {
            state.PauseTiming();
            RemoveTree(m_tree);
            m_tree = BuildTree();
            state.ResumeTiming();
        }
        m_used = true;
        return m_tree;
    }

private:
    // Looks every name up in every directory once, as a first run would.
    void Settle()
    {
        std::error_code error;
        for (int d = 0; d < kDirectories; ++d) {
            std::filesystem::path directory = m_tree.root / ("d" + std::to_string(d));
            for (int i = 0; i < kComponents; ++i) {
                benchmark::DoNotOptimize(std::filesystem::exists(directory / ComponentName(i), error));
            }
        }
    }

    bool m_cold;
    bool m_used = false;
    Tree m_tree;
};

void Report(benchmark::State& state, const CountingFileSystem& counter, long found)
{
    using benchmark::Counter;
    double runs = static_cast<double>(state.iterations());
    state.counters["time_per_component"] = Counter(kComponents, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["existence_checks"] = static_cast<double>(counter.existenceChecks) / runs;
    state.counters["directory_reads"] = static_cast<double>(counter.directoryReads) / runs;
    state.counters["found"] = static_cast<double>(found) / runs;
}

void BM_SearchPathExistenceWay(benchmark::State& state)
{
    TreeOfRuns trees(state);
    CountingFileSystem counter(ZEMBFileSystem::Real());
    ZEMBScopedFileSystem scope(counter);
    long found = 0;
    for (auto _ : state) {
        const Tree& tree = trees.Next(state);
        ZEMBString searchPath = tree.searchPath;
        for (const ZEMBFilePath& component : tree.components) {
            ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(), ZEMBFilePath(), component,
                                              static_cast<int>(state.range(1)));
            ZEMBFilePath out;
            if (static_cast<long>(finder.GetActualStoragePathUsingSearchPath(searchPath, out)) == ZEMB_S_OK) {
                ++found;
            }
        }
    }
    Report(state, counter, found);
}

// The listing way in the mode of range(1), through the constructor that
// takes roots, mode and the handed-on map, as asmrep locate --listing-cache
// builds its finders.
void BM_SearchPathListingWay(benchmark::State& state)
{
    TreeOfRuns trees(state);
    CountingFileSystem counter(ZEMBFileSystem::Real());
    ZEMBScopedFileSystem scope(counter);
    ZEMBDynamicArray<ZEMBString> extensions;
    extensions.Add(ZEMBString("prt"));
    int mode = static_cast<int>(state.range(1));
    long found = 0;
    for (auto _ : state) {
        const Tree& tree = trees.Next(state);
        ZEMBString searchPath = tree.searchPath;
        ZEMBHashMap<ZEMBString, ZEMBDirReader*> map(12);
        for (const ZEMBFilePath& component : tree.components) {
            ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(), ZEMBFilePath(), component, mode, map, extensions);
            ZEMBFilePath out;
            if (static_cast<long>(finder.GetActualStoragePathUsingSearchPath(searchPath, out)) == ZEMB_S_OK) {
                ++found;
            }
            map = finder.GetUpdatedPathToDirMap();
        }
        ZEMBReleaseDirReaders(map);
    }
    Report(state, counter, found);
}

constexpr int kRootOnly = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY;
constexpr int kRelativeThenRoot = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT;

constexpr int kRootThenRelative = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE;

// Cold runs rebuild the tree between iterations, outside the timing; the
// existence way and the listing way side by side in each mode.
BENCHMARK(BM_SearchPathExistenceWay)
    ->ArgNames({"cold", "mode"})
    ->Args({1, kRelativeThenRoot})
    ->Args({0, kRelativeThenRoot})
    ->Args({1, kRootOnly})
    ->Args({0, kRootOnly})
    ->Args({1, kRootThenRelative})
    ->Args({0, kRootThenRelative})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPathListingWay)
    ->ArgNames({"cold", "mode"})
    ->Args({1, kRelativeThenRoot})
    ->Args({0, kRelativeThenRoot})
    ->Args({1, kRootOnly})
    ->Args({0, kRootOnly})
    ->Args({1, kRootThenRelative})
    ->Args({0, kRootThenRelative})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::random_device device;
    g_base = std::filesystem::temp_directory_path() / ("zemb-bench-" + std::to_string(device()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    std::filesystem::remove_all(g_base, error);
    return 0;
}
