// The few lines every parallel pass of the STEP reader and writers shares:
// the processors, how many threads a pass of a given size gets, and
// running its jobs on that many threads with the calling thread among
// them, so that an exception in any of them (an allocation that failed,
// mostly) reaches the caller instead of ending the process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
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

// The most threads one pass over a file's bytes runs on: past this many
// the page cache, not the processors, sets the pace.
constexpr std::size_t kMaxIndexThreads = 16;

// `threads` when the caller chose (> 0), otherwise up to 8 of the machine's;
// never more than `jobs` and never fewer than one.
inline std::size_t stepThreadCount(int threads, std::size_t jobs)
{
    std::size_t count = threads > 0 ? static_cast<std::size_t>(threads) : std::min<std::size_t>(8, stepProcessors());
    return std::max<std::size_t>(1, std::min(count, jobs));
}

// Runs job(k) for every k in [0, count): job 0 on this thread, the others
// on threads of their own, and those that get no thread here after job 0.
// Returns when every job has finished. What a job throws is kept and the
// first of it rethrown here once every thread has joined: an exception
// leaving a thread's body, or a thread destroyed unjoined while this one
// unwinds, would end the process.
template <typename Job>
void stepRunJobs(std::size_t count, const Job& job)
{
    std::mutex mutex;
    std::exception_ptr first;
    auto guarded = [&](std::size_t k) noexcept {
        try {
            job(k);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!first)
                first = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::size_t started = 1;
    try {
        pool.reserve(count > 0 ? count - 1 : 0);
        for (; started < count; ++started)
            pool.emplace_back(guarded, started);
    } catch (...) {
        // The jobs that got no thread run below.
    }
    if (count > 0)
        guarded(0);
    for (std::size_t k = started; k < count; ++k)
        guarded(k);
    for (auto& thread : pool)
        thread.join();
    if (first)
        std::rethrow_exception(first);
}

// Runs `work` on `count` threads, this one among them, and returns when
// every one has finished; each thread calls the same `work`, which takes
// its share of the jobs itself.
template <typename Work>
void stepRunOnThreads(std::size_t count, const Work& work)
{
    stepRunJobs(count, [&work](std::size_t) { work(); });
}
