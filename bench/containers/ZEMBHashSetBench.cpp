// Insert, then find (hits and misses), N entity handles in ZEMBHashSet and
// its peers, all in one run so the ratios compare like with like. Names are
// "<operation>/<keys>/<container>/<N>"; ratios.py divides them.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ZEMBHashSet.h"

#if defined(ZEMB_BENCH_WITH_ABSL)
#include <absl/container/flat_hash_set.h>
#endif

namespace
{

// The counted-parts set as the default exporter builds it: 17 slots, grown
// by Add.
struct OurSet {
    // RegisterFor reads this without an instance and puts it in the benchmark name, so each
    // registered set type needs a different one.
    static const char* Name() { return "ours"; }
    ZEMBHashSet<std::uint64_t> m_set{17, true};
    bool Insert(std::uint64_t key) { return m_set.Add(key); }
    // Find gives a position, and 0 is a valid one, so a hit is tested with >= 0 rather than by
    // truth.
    bool Contains(std::uint64_t key) const { return m_set.Find(key) >= 0; }
};

struct StdSet {
    static const char* Name() { return "std"; }
    std::unordered_set<std::uint64_t> m_set;
    bool Insert(std::uint64_t key) { return m_set.insert(key).second; }
    bool Contains(std::uint64_t key) const { return m_set.find(key) != m_set.end(); }
};

#if defined(ZEMB_BENCH_WITH_ABSL)
struct AbslSet {
    static const char* Name() { return "absl"; }
    absl::flat_hash_set<std::uint64_t> m_set;
    bool Insert(std::uint64_t key) { return m_set.insert(key).second; }
    bool Contains(std::uint64_t key) const { return m_set.find(key) != m_set.end(); }
};
#endif

// The three lists have equal length, and no key in misses is also in inserted.
struct KeySet {
    std::vector<std::uint64_t> inserted; // in insertion order
    std::vector<std::uint64_t> hits;     // the same keys, shuffled
    std::vector<std::uint64_t> misses;   // keys not inserted, shuffled
};

// Two shapes of handle: random 64-bit values, and the sequential handles a
// reader hands out (a document number in the high word, a running entity
// number in the low word).
const KeySet& Keys(const std::string& shape, int n)
{
    // Every container gets the same lists for a given shape and size. References into a std::map
    // survive later insertions, so a returned KeySet stays valid while others are added.
    static std::map<std::pair<std::string, int>, KeySet> cache;
    auto found = cache.find({shape, n});
    if (found != cache.end()) {
        return found->second;
    }
    KeySet& keys = cache[{shape, n}];
    // The seed depends on n alone, so a rerun draws the same random keys.
    std::mt19937_64 random(0x5EED + static_cast<std::uint64_t>(n));
    const std::size_t count = static_cast<std::size_t>(n);
    if (shape == "random") {
        // Shared by both loops: it drops repeated draws and keeps a miss from equalling an
        // inserted key.
        std::unordered_set<std::uint64_t> seen;
        while (keys.inserted.size() < count) {
            std::uint64_t key = random();
            if (seen.insert(key).second) {
                keys.inserted.push_back(key);
            }
        }
        while (keys.misses.size() < count) {
            std::uint64_t key = random();
            if (seen.insert(key).second) {
                keys.misses.push_back(key);
            }
        }
    } else {
        // The shift binds before the OR, giving 0x300001000. With n = 1000 the inserted keys end
        // at 0x3000013E7 and the misses run from 0x3000013E8 to 0x3000017CF.
        const std::uint64_t base = std::uint64_t{3} << 32 | 0x1000u;
        for (std::size_t i = 0; i < count; ++i) {
            keys.inserted.push_back(base + i);
            keys.misses.push_back(base + count + i);
        }
    }
    // Copied before shuffling, so inserted keeps its order while look-ups come in a different one,
    // even for sequential handles.
    keys.hits = keys.inserted;
    std::shuffle(keys.hits.begin(), keys.hits.end(), random);
    std::shuffle(keys.misses.begin(), keys.misses.end(), random);
    return keys;
}

template <typename Set>
void Insert(benchmark::State& state, std::string shape)
{
    const KeySet& keys = Keys(shape, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh set per iteration, since a second pass over a filled one would meet only
        // duplicates. Its construction, growth and destruction all fall inside the timed loop.
        Set set;
        for (std::uint64_t key : keys.inserted) {
            benchmark::DoNotOptimize(set.Insert(key));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The set is filled once before the loop, so the timing covers look-ups alone.
template <typename Set>
void Find(benchmark::State& state, std::string shape, bool hits)
{
    const KeySet& keys = Keys(shape, static_cast<int>(state.range(0)));
    Set set;
    for (std::uint64_t key : keys.inserted) {
        set.Insert(key);
    }
    const std::vector<std::uint64_t>& probes = hits ? keys.hits : keys.misses;
    for (auto _ : state) {
        std::size_t found = 0;
        for (std::uint64_t key : probes) {
            found += set.Contains(key) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
        // Doubles as a correctness check: for 1000 keys a hit run must find 1000 and a miss run 0.
        // SkipWithError does not leave the loop by itself, hence the break.
        if (found != (hits ? probes.size() : 0)) {
            state.SkipWithError("wrong number of keys found");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Registers three operations for both shapes at three sizes. Arg appends the size, giving names
// such as "insert/random/ours/1000".
template <typename Set>
void RegisterFor()
{
    // Keys compares against "random" and treats any other shape as sequential, so a new shape
    // needs its own branch there.
    const char* shapes[] = {"random", "sequential"};
    for (const char* shape : shapes) {
        std::string suffix = std::string("/") + shape + "/" + Set::Name();
        benchmark::RegisterBenchmark(("insert" + suffix).c_str(), Insert<Set>, std::string(shape))
            ->Arg(1000)
            ->Arg(100000)
            ->Arg(1000000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("find_hit" + suffix).c_str(), Find<Set>, std::string(shape), true)
            ->Arg(1000)
            ->Arg(100000)
            ->Arg(1000000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("find_miss" + suffix).c_str(), Find<Set>, std::string(shape), false)
            ->Arg(1000)
            ->Arg(100000)
            ->Arg(1000000)
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by
    // then.
    RegisterFor<OurSet>();
    RegisterFor<StdSet>();
#if defined(ZEMB_BENCH_WITH_ABSL)
    RegisterFor<AbslSet>();
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
