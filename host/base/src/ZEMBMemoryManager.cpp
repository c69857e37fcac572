/*
 * Wraps malloc and free with a count of live blocks and a countdown that makes one later
 * allocation return null.
 */
#include "ZEMBMemoryManager.h"

#include <atomic>
#include <cstdlib>

namespace
{
std::atomic<long> g_liveBlocks{0};
// Successful allocations left before one fails; negative: never fail.
std::atomic<long> g_failAfter{-1};
} // namespace

void* ZEMBMemoryManager::Allocate(std::size_t bytes)
{
    // With 2 set, two allocations pass and the third fails; the countdown then returns to -1, so
    // later ones go through to malloc again.
    long left = g_failAfter.load(std::memory_order_relaxed);
    if (left >= 0) {
        if (left == 0) {
            g_failAfter.store(-1, std::memory_order_relaxed);
            return nullptr;
        }
        g_failAfter.store(left - 1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which callers would take for a failure.
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory != nullptr) {
        g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return memory;
}

void ZEMBMemoryManager::Deallocate(void* pointer)
{
    if (pointer == nullptr) {
        return;
    }
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(pointer);
}

long ZEMBMemoryManager::LiveBlocks()
{
    return g_liveBlocks.load(std::memory_order_relaxed);
}

void ZEMBMemoryManager::FailAllocationsAfter(long count)
{
    g_failAfter.store(count, std::memory_order_relaxed);
}
