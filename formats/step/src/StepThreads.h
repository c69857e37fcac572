// The few lines every parallel pass of the STEP reader and writers shares:
// the processors, how many threads a pass of a given size gets, and running one job on that many
// threads with the calling thread among them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

// The machine's processors, asked once: the C library reads them from the
// file system at each call, which costs more than indexing a small file
// (an assembly of a few thousand files asks for each).
inline unsigned stepProcessors()
{
    static const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    return processors;
}

// `threads` when the caller chose (> 0), otherwise up to 8 of the machine's;
// never more than `jobs` and never fewer than one.
inline std::size_t stepThreadCount(int threads, std::size_t jobs)
{
    std::size_t count = threads > 0 ? static_cast<std::size_t>(threads) : std::min<std::size_t>(8, stepProcessors());
    return std::max<std::size_t>(1, std::min(count, jobs));
}

// Runs `work` on `count` threads, this one among them, and returns when
// every one has finished; each thread runs its own copy of `work`, which
// takes its share of the jobs itself.
template <typename Work>
void stepRunOnThreads(std::size_t count, const Work& work)
{
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < count; ++t)
        pool.emplace_back(work);
    work();
    for (auto& thread : pool)
        thread.join();
}
