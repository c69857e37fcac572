// Indexes a large DATA section in chunks on several threads, giving the
// index the single pass of StepEntityScanner.cpp would give.

#include "StepFileImpl.h"
#include "StepThreads.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace steplex;

// Indexes the entities of a large DATA section in chunks on several
// threads. A chunk starts at what looks like an entity start ("; #123");
// it is only trusted when the chunk before it, scanned from a known start,
// ends exactly there, so the index is the one a single pass gives. Any
// doubt (a chunk start inside a string, an error, a duplicate id at a
// chunk edge) returns false with nothing changed, and the caller scans
// the section in one pass, which also words the errors.
bool StepFile::Impl::scanInParallel(StepCursor& cur, bool& sorted, std::uint32_t& lastId)
{
    constexpr std::size_t kMinChunk = std::size_t{8} << 20;
    if (!m_index.empty() || m_options.m_indexThreads == 1)
        return false;
    const char* begin = cur.p();
    const char* end = m_bytes.data() + m_bytes.size();
    const auto length = static_cast<std::size_t>(end - begin);
    const std::size_t threads = m_options.m_indexThreads > 1
                                    ? std::min<std::size_t>(static_cast<std::size_t>(m_options.m_indexThreads), 64)
                                    : std::min<std::size_t>({stepProcessors(), kMaxIndexThreads, length / kMinChunk});
    if (threads < 2 || length < threads)
        return false;
    std::vector<const char*> starts{begin};
    for (std::size_t k = 1; k < threads; ++k) {
        const char* p = std::max(begin + length / threads * k, starts.back() + 1);
        const char* found = nullptr;
        while (p < end && found == nullptr) {
            const void* semi = std::memchr(p, ';', static_cast<std::size_t>(end - p));
            if (semi == nullptr)
                break;
            const char* q = static_cast<const char*>(semi) + 1;
            while (q < end && isSpace(*q))
                ++q;
            if (end - q > 1 && *q == '#' && isDigit(q[1]))
                found = q;
            p = q;
        }
        if (found == nullptr)
            break;
        starts.push_back(found);
    }
    const std::size_t n = starts.size();
    if (n < 2)
        return false;

    struct Work {
        explicit Work(std::uint64_t largestOffset) : m_index(largestOffset) {}
        std::unique_ptr<StepTypeTable> m_types = std::make_unique<StepTypeTable>();
        StepEntityIndex m_index;
        Chunk m_chunk;
        const char* m_stopped = nullptr;
        bool m_failed = false;
    };
    // The code-page sample: the header before the first chunk is left to
    // the pass in order, each chunk's bytes (the last one's to the end of
    // the file) are searched by its thread a block ahead of its index, so
    // that both read them from the cache.
    constexpr std::size_t kSampleBlock = std::size_t{256} << 10;
    const bool sampling = m_sampleWhileIndexing;
    if (sampling) {
        m_sampleSlices.assign(n + 1, StepHighByteSlice());
        m_sampleSlices[0].m_end = static_cast<std::size_t>(starts[0] - m_bytes.data());
        for (std::size_t k = 0; k < n; ++k) {
            StepHighByteSlice& slice = m_sampleSlices[k + 1];
            slice.m_begin = static_cast<std::size_t>(starts[k] - m_bytes.data());
            slice.m_end = k + 1 < n ? static_cast<std::size_t>(starts[k + 1] - m_bytes.data()) : m_bytes.size();
        }
    }
    std::vector<Work> work;
    work.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        work.emplace_back(m_bytes.size());
    auto run = [&](std::size_t k) {
        Work& w = work[k];
        const char* stopAt = k + 1 < n ? starts[k + 1] : nullptr;
        w.m_index.reserve(static_cast<std::size_t>((stopAt ? stopAt : end) - starts[k]) / 64 + 16);
        w.m_chunk.m_types = w.m_types.get();
        w.m_chunk.m_index = &w.m_index;
        w.m_chunk.m_releasedUpTo = static_cast<std::size_t>(starts[k] - m_bytes.data());
        w.m_chunk.m_releaseStep = std::size_t{4} << 20;
        StepCursor c(starts[k], end);
        if (!sampling) {
            w.m_failed = scanEntities(c, stopAt, w.m_chunk).has_value();
        } else {
            StepHighByteSlice& slice = m_sampleSlices[k + 1];
            for (std::size_t mark = slice.m_begin;;) {
                mark = std::min(mark + kSampleBlock, slice.m_end);
                stepSearchSlice(m_bytes, slice, mark);
                const bool lastBlock = mark == slice.m_end;
                if (scanEntities(c, lastBlock ? stopAt : m_bytes.data() + mark, w.m_chunk)) {
                    w.m_failed = true;
                    break;
                }
                if (lastBlock || w.m_chunk.m_sawEndsec)
                    break;
            }
            stepSearchSlice(m_bytes, slice, slice.m_end);
        }
        w.m_stopped = c.p();
    };
    stepRunJobs(n, run);
    // Whatever makes the chunks untrustworthy leaves the sample to a pass of its own.
    struct DropSample {
        Impl& m_impl;
        bool m_keep = false;
        ~DropSample()
        {
            if (!m_keep)
                std::vector<StepHighByteSlice>().swap(m_impl.m_sampleSlices);
        }
    } dropSample{*this};

    for (std::size_t k = 0; k < n; ++k) {
        const Work& w = work[k];
        if (w.m_failed)
            return false;
        if (k + 1 < n && (w.m_chunk.m_sawEndsec || w.m_stopped != starts[k + 1]))
            return false;
        if (k + 1 == n && !w.m_chunk.m_sawEndsec)
            return false;
    }
    // Type indices are renumbered in chunk order, which is the order a
    // single pass would have met the types in.
    std::vector<std::vector<std::uint32_t>> typeMap(n);
    StepTypeTable merged;
    for (std::size_t k = 0; k < n; ++k) {
        for (const auto& t : work[k].m_types->m_types) {
            const auto index = merged.internType(t.m_name, t.m_parts, t.m_complex);
            if (!index)
                return false;
            typeMap[k].push_back(*index);
        }
    }
    bool allSorted = true;
    std::size_t total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto& index = work[k].m_index;
        total += index.size();
        allSorted = allSorted && work[k].m_chunk.m_sorted;
        if (k > 0 && !index.empty() && !work[k - 1].m_index.empty()) {
            const std::uint32_t before = work[k - 1].m_index.lastId();
            // A single pass reports this duplicate where it meets it.
            if (index.firstId() == before)
                return false;
            if (index.firstId() < before)
                allSorted = false;
        }
    }
    m_typeTable = std::move(merged);
    for (std::size_t k = 0; k < n && m_suspectString == nullptr; ++k) {
        m_suspectString = work[k].m_chunk.m_suspectString;
        m_suspectEntity = work[k].m_chunk.m_suspectEntity;
    }
    // The chunks are copied into place one after the other, each freed as
    // soon as it is copied: the index's pages are touched only as it fills,
    // so the memory held at once is the index and one chunk, not twice the
    // index. The type indices change on the way.
    m_index.reserve(total);
    for (std::size_t k = 0; k < n; ++k)
        m_index.append(work[k].m_index, typeMap[k]);
    sorted = allSorted;
    if (!m_index.empty())
        lastId = m_index.lastId();
    m_releasedUpTo = static_cast<std::size_t>(work[n - 1].m_stopped - m_bytes.data());
    cur.p() = work[n - 1].m_stopped;
    dropSample.m_keep = true;
    return true;
}
