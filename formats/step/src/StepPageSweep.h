// How the structure's builder goes over many entities of a large file:
// in slices on a few threads, each worker sweeping forward and letting go
// of the pages it has passed.
#pragma once

#include "StepFile.h"
#include "StepThreads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

namespace stepstructure
{

// Runs f(begin, end, worker) over [0, n) in contiguous slices on a few
// threads, or all on this thread when n is small or the file was opened to
// be read on one thread. Reading many entities of a large file is mostly
// page faults, which overlap across threads.
template <class F>
void parallelSlices(const StepFile& file, std::size_t n, F&& f, std::size_t perThread = 1024)
{
    constexpr std::size_t kMaxThreads = 8;
    const std::size_t allowed = file.options().m_indexThreads == 1 ? 1 : kMaxThreads;
    const std::size_t threads = std::min<std::size_t>({stepProcessors(), allowed, n / perThread});
    if (threads < 2) {
        f(std::size_t{0}, n, std::size_t{0});
        return;
    }
    auto slice = [&](std::size_t k) { return k == threads ? n : n / threads * k; };
    stepRunJobs(threads, [&](std::size_t k) { f(slice(k), slice(k + 1), k); });
}

// A worker that goes over entities in file order drops the pages it has
// gone past, a few megabytes at a time, so that reading entities scattered
// over a large mapped file does not make the whole file resident, and no
// page is faulted in twice by the same sweep.
class PageSweep
{
public:
    explicit PageSweep(const StepFile& file) : m_file(file) {}
    PageSweep(const PageSweep&) = delete;
    PageSweep& operator=(const PageSweep&) = delete;
    ~PageSweep()
    {
        if (m_started)
            m_file.releasePages(m_low, m_furthest);
    }

    std::string_view body(std::uint64_t id)
    {
        const std::string_view b = m_file.entityBody(id);
        const std::uint64_t offset = m_file.entityOffset(id);
        if (!m_started) {
            m_started = true;
            m_from = m_low = offset;
        }
        // Entities behind (the points of a placement, written before it)
        // stay until the sweep has moved a step on, then go with the rest.
        m_low = std::min(m_low, offset);
        if (offset >= m_from + kStep) {
            m_file.releasePages(m_low, offset);
            m_from = m_low = offset;
        }
        m_furthest = std::max<std::uint64_t>(m_furthest, offset + b.size());
        return b;
    }

private:
    static constexpr std::uint64_t kStep = std::uint64_t{2} << 20;
    const StepFile& m_file;
    bool m_started = false;
    std::uint64_t m_from = 0;     // where the current step began
    std::uint64_t m_low = 0;      // lowest offset read since the last release
    std::uint64_t m_furthest = 0; // end of the furthest body read
};

} // namespace stepstructure
