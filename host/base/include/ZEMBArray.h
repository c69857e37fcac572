// Raw element arrays under the typed containers. Storage is reference
// counted: zembArrayCopy shares it and zembArrayFree releases one reference,
// destroying the elements through the callback when the last goes. A typed
// owner that writes into shared storage first makes its own copy
// (ZEMBDynamicArray does), so arrays behave as values while a copy of a
// large table costs nothing until one side changes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZEMBBaseExport.h"

struct ZEMBArrayHeader {
    std::int64_t refCount;
    std::size_t count;
    std::size_t capacity;
    std::size_t elementSize;
    // Elements follow the header, aligned to 16 bytes by its size.
};
static_assert(sizeof(ZEMBArrayHeader) % 16 == 0, "element storage must stay aligned");

class ZEMB_BASE_API ZEMBArrayFreeCallback
{
public:
    virtual ~ZEMBArrayFreeCallback();
    // Destroys the elements of the storage being released; called only for
    // the last reference.
    virtual void FreeElements(ZEMBArrayHeader* header) = 0;
};

// Empty storage for `capacity` elements (at least one); null when no memory.
ZEMB_BASE_API ZEMBArrayHeader* zembArrayAllocate(std::size_t capacity, std::size_t elementSize);
// Appends the element's bytes; the storage may move, so `header` may change.
// Returns false when no memory could be had (the array is unchanged).
ZEMB_BASE_API bool zembArrayAdd(ZEMBArrayHeader*& header, const void* element);
// Drops every element without destroying it.
ZEMB_BASE_API void zembArrayClear(ZEMBArrayHeader* header);
// Shares the storage: the copy stays valid after the source is freed.
ZEMB_BASE_API ZEMBArrayHeader* zembArrayCopy(ZEMBArrayHeader* header);
// Releases one reference; the last one destroys the elements through
// `callback` (may be null for plain elements) and frees the storage.
ZEMB_BASE_API void zembArrayFree(ZEMBArrayHeader* header, ZEMBArrayFreeCallback* callback);
// Storage with room for `capacity` elements holding none, for an owner that
// copies shared elements into a storage of its own.
ZEMB_BASE_API ZEMBArrayHeader* zembArrayReserveUnique(std::size_t capacity, std::size_t elementSize);
// Makes room for `capacity` elements in all, moving the elements' bytes when
// the storage must grow (so `header` may change), for an owner that then
// constructs many elements in place at once. Returns false when no memory
// could be had or the storage is shared (the array is unchanged).
ZEMB_BASE_API bool zembArrayReserve(ZEMBArrayHeader*& header, std::size_t capacity);

inline std::size_t zembArrayCount(const ZEMBArrayHeader* header)
{
    return header != nullptr ? header->count : 0;
}

inline void* zembArrayData(ZEMBArrayHeader* header)
{
    return reinterpret_cast<unsigned char*>(header) + sizeof(ZEMBArrayHeader);
}

inline const void* zembArrayData(const ZEMBArrayHeader* header)
{
    return reinterpret_cast<const unsigned char*>(header) + sizeof(ZEMBArrayHeader);
}

inline bool zembArrayIsShared(const ZEMBArrayHeader* header)
{
    return header != nullptr && header->refCount > 1;
}
