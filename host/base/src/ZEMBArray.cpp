/*
 * Manages untyped, reference-counted array storage: one block holds a header followed by the
 * elements, which are addressed by their byte size alone. Make creates a block with one owner;
 * zembArrayAdd and zembArrayReserve may move it through Grow, so they take the header pointer by
 * reference. zembArrayCopy and zembArrayFree raise and lower the owner count of the same block.
 * Failure is reported as null or false and leaves an existing block as it was.
 */
#include "ZEMBArray.h"

#include <cstring>

#include "ZEMBMemoryManager.h"

ZEMBArrayFreeCallback::~ZEMBArrayFreeCallback() = default;

namespace
{

ZEMBArrayHeader* Make(std::size_t capacity, std::size_t elementSize)
{
    // zembArrayAdd grows by doubling, and a capacity of 0 would stay 0.
    if (capacity == 0) {
        capacity = 1;
    }
    // Without this test the byte size could wrap round and give a block smaller than its header
    // claims.
    if (elementSize != 0 && capacity > (SIZE_MAX - sizeof(ZEMBArrayHeader)) / elementSize) {
        return nullptr;
    }
    void* memory = ZEMBMemoryManager::Allocate(sizeof(ZEMBArrayHeader) + capacity * elementSize);
    if (memory == nullptr) {
        return nullptr;
    }
    ZEMBArrayHeader* header = static_cast<ZEMBArrayHeader*>(memory);
    header->refCount = 1;
    header->count = 0;
    header->capacity = capacity;
    header->elementSize = elementSize;
    return header;
}

} // namespace

ZEMBArrayHeader* zembArrayAllocate(std::size_t capacity, std::size_t elementSize)
{
    return Make(capacity, elementSize);
}

ZEMBArrayHeader* zembArrayReserveUnique(std::size_t capacity, std::size_t elementSize)
{
    return Make(capacity, elementSize);
}

namespace
{

// On failure `header` still points to the old block, which is untouched.
bool Grow(ZEMBArrayHeader*& header, std::size_t capacity)
{
    std::size_t size = header->elementSize;
    if (size != 0 && capacity > (SIZE_MAX - sizeof(ZEMBArrayHeader)) / size) {
        return false;
    }
    // Elements are moved by their bytes: every element type of the
    // containers is trivially relocatable.
    void* grown = ZEMBMemoryManager::Allocate(sizeof(ZEMBArrayHeader) + capacity * size);
    if (grown == nullptr) {
        return false;
    }
    // The header is copied along with the used elements, so refCount, count and elementSize carry
    // over and only the capacity has to be set.
    std::memcpy(grown, header, sizeof(ZEMBArrayHeader) + header->count * size);
    ZEMBMemoryManager::Deallocate(header);
    header = static_cast<ZEMBArrayHeader*>(grown);
    header->capacity = capacity;
    return true;
}

} // namespace

bool zembArrayAdd(ZEMBArrayHeader*& header, const void* element)
{
    if (header == nullptr) {
        return false;
    }
    if (header->count == header->capacity) {
        // A full array of 4 grows to 8; the first test keeps the doubling from wrapping.
        if (header->capacity > SIZE_MAX / 2 || !Grow(header, header->capacity * 2)) {
            return false;
        }
    }
    unsigned char* slot = static_cast<unsigned char*>(zembArrayData(header)) + header->count * header->elementSize;
    std::memcpy(slot, element, header->elementSize);
    ++header->count;
    return true;
}

bool zembArrayReserve(ZEMBArrayHeader*& header, std::size_t capacity)
{
    // Moving shared storage would leave the other owners' headers dangling.
    if (header == nullptr || header->refCount > 1) {
        return false;
    }
    if (capacity <= header->capacity) {
        return true;
    }
    return Grow(header, capacity);
}

void zembArrayClear(ZEMBArrayHeader* header)
{
    // Only the count drops: the capacity stays for reuse, and no element is destroyed here.
    if (header != nullptr) {
        header->count = 0;
    }
}

ZEMBArrayHeader* zembArrayCopy(ZEMBArrayHeader* header)
{
    if (header != nullptr) {
        ++header->refCount;
    }
    return header;
}

void zembArrayFree(ZEMBArrayHeader* header, ZEMBArrayFreeCallback* callback)
{
    if (header == nullptr) {
        return;
    }
    if (--header->refCount > 0) {
        return;
    }
    // Runs for the last owner only, and before the block is freed, because the callback reaches
    // the elements through the header.
    if (callback != nullptr) {
        callback->FreeElements(header);
    }
    ZEMBMemoryManager::Deallocate(header);
}
