// asmrep info --no-tree and asmrep split on diamonds of 10, 20, 30 and 40
// levels (each level uses the next twice) and on a chain of 20,000 nested
// sub-assemblies, each run as the user runs it: one process, the file in
// the page cache. split runs with --jobs 1 into a fresh folder per run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "StepStructureFixtures.h"

namespace
{

namespace fs = std::filesystem;

// Set in main() before the benchmarks run; both benchmarks share the fixtures below it.
fs::path g_base;

// Writes the file only if it is not there yet, so repeated calls of a benchmark and both commands
// read the same one. The temporary stream is closed at the end of its statement, before the path
// is handed out.
std::string Fixture(const std::string& name, const std::string& text)
{
    const fs::path path = g_base / name;
    if (!fs::exists(path)) {
        std::ofstream(path, std::ios::binary) << text;
    }
    return path.string();
}

// The level count alone picks the shape: 40 gives diamond40.stp, 20000 gives chain20000.stp.
std::string FixtureFor(benchmark::State& state)
{
    const int levels = static_cast<int>(state.range(0));
    return levels > 1000 ? Fixture("chain" + std::to_string(levels) + ".stp", step_fixtures::Chain(levels))
                         : Fixture("diamond" + std::to_string(levels) + ".stp", step_fixtures::Diamond(levels));
}

// True only for exit status 0. The time includes starting the shell that does the redirection.
bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void BM_InfoNoTree(benchmark::State& state)
{
    const std::string file = FixtureFor(state);
    for (auto _ : state) {
        if (!Run(std::string(ASMREP_PATH) + " info --no-tree '" + file + "'")) {
            state.SkipWithError("asmrep info failed");
        }
    }
    state.counters["levels"] = static_cast<double>(state.range(0));
}

void BM_Split(benchmark::State& state)
{
    const std::string file = FixtureFor(state);
    // Starts again at 0 on each call, so out20-0 can recur; removing the folder after each run
    // keeps it fresh.
    int run = 0;
    for (auto _ : state) {
        const fs::path outdir = g_base / ("out" + std::to_string(state.range(0)) + "-" + std::to_string(run++));
        if (!Run(std::string(ASMREP_PATH) + " split --jobs 1 '" + file + "' '" + outdir.string() + "'")) {
            state.SkipWithError("asmrep split failed");
        }
        // Deleting the output is kept out of the measured time.
        state.PauseTiming();
        std::error_code error;
        fs::remove_all(outdir, error);
        state.ResumeTiming();
    }
    state.counters["levels"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_InfoNoTree)->Arg(10)->Arg(20)->Arg(30)->Arg(40)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split)->Arg(10)->Arg(20)->Arg(30)->Arg(40)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::random_device device;
    g_base = fs::temp_directory_path() / ("zemb-tool-bench-" + std::to_string(device()));
    // Fixture() opens its files without creating folders, so this must come before the benchmarks.
    fs::create_directories(g_base);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, a failed cleanup neither throws nor changes the exit status.
    std::error_code error;
    fs::remove_all(g_base, error);
    return 0;
}
