// The framework's allocator. Every object and array of the library is
// allocated here, so the framework can account for plug-in memory. Tests use
// the live-block count to find leaks and FailAllocationsAfter to exercise
// out-of-memory paths.
#pragma once

#include <cstddef>
#include <new>

#include "ZEMBBaseExport.h"

class ZEMB_BASE_API ZEMBMemoryManager
{
public:
    // Never throws. A request for 0 bytes is served as 1 byte; null when the
    // memory cannot be had (or a test made this allocation fail).
    static void* Allocate(std::size_t bytes);
    // Null is ignored.
    static void Deallocate(void* pointer);

    // Blocks handed out and not yet returned.
    static long LiveBlocks();
    // The allocation after `count` further successful ones fails (0: the
    // next). A negative count turns failure injection off.
    static void FailAllocationsAfter(long count);
};

// Class-level allocation through ZEMBMemoryManager. The operators are
// noexcept, so a failed `new` yields null instead of throwing and the
// constructor does not run.
#define ZEMB_MEMORY_OPERATORS                                                                                          \
    static void* operator new(std::size_t size) noexcept                                                               \
    {                                                                                                                  \
        return ZEMBMemoryManager::Allocate(size);                                                                      \
    }                                                                                                                  \
    static void* operator new(std::size_t, void* place) noexcept                                                       \
    {                                                                                                                  \
        return place;                                                                                                  \
    }                                                                                                                  \
    static void operator delete(void* pointer) noexcept                                                                \
    {                                                                                                                  \
        ZEMBMemoryManager::Deallocate(pointer);                                                                        \
    }                                                                                                                  \
    static void operator delete(void*, void*) noexcept                                                                 \
    {                                                                                                                  \
    }
