// A typed array over the framework's raw arrays: the element storage of the
// hash tables and the list type of directory listings and extension lists.
// It behaves as a value: copies share storage until one of them is written
// to, and then that one takes a storage of its own. It lives with the raw
// arrays it wraps, so that the directory reader can hand out its listings
// in it without the host depending on the library's headers.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "ZEMBArray.h"
#include "ZEMBMemoryManager.h"

template <typename T>
class ZEMBDynamicArray : public ZEMBArrayFreeCallback
{
public:
    ZEMB_MEMORY_OPERATORS

    ZEMBDynamicArray() : ZEMBDynamicArray(0, T()) {}

    // n copies of value (none when n is not positive), constructed in place
    // in storage sized for them up front.
    ZEMBDynamicArray(int n, const T& value)
    {
        m_header = zembArrayAllocate(n > 0 ? static_cast<std::size_t>(n) : 1, sizeof(T));
        if (n > 0 && m_header != nullptr) {
            std::uninitialized_fill_n(Data(), static_cast<std::size_t>(n), value);
            m_header->count = static_cast<std::size_t>(n);
        }
    }

    ZEMBDynamicArray(const ZEMBDynamicArray& other) : ZEMBArrayFreeCallback(), m_header(zembArrayCopy(other.m_header))
    {
    }

    ZEMBDynamicArray& operator=(const ZEMBDynamicArray& other)
    {
        if (this != &other) {
            if (m_header != nullptr) {
                zembArrayFree(m_header, this);
                m_header = nullptr;
            }
            m_header = zembArrayCopy(other.m_header);
        }
        return *this;
    }

    ~ZEMBDynamicArray() override
    {
        zembArrayFree(m_header, this);
        m_header = nullptr;
    }

    void Add(const T& value)
    {
        if (!MakeUnique(Count() + 1) || m_header == nullptr) {
            return;
        }
        // The value may live in this array's own storage, which the append
        // can move; copy it first.
        T copy(value);
        if (!zembArrayAdd(m_header, &copy)) {
            return;
        }
        new (Data() + Count() - 1) T(copy);
    }

    // Appends n copies of value in one step: one growth of the storage at
    // most, instead of one append per element.
    void Append(int n, const T& value)
    {
        if (n <= 0) {
            return;
        }
        // The value may live in this array's own storage, which can move.
        T copy(value);
        std::size_t count = static_cast<std::size_t>(Count());
        std::size_t total = count + static_cast<std::size_t>(n);
        if (!MakeUnique(static_cast<int>(total)) || m_header == nullptr || !zembArrayReserve(m_header, total)) {
            return;
        }
        std::uninitialized_fill_n(Data() + count, static_cast<std::size_t>(n), copy);
        m_header->count = total;
    }

    int Count() const { return static_cast<int>(zembArrayCount(m_header)); }

    const T& operator[](int index) const
    {
        assert(index >= 0 && index < Count() && "array index out of range");
        return ConstData()[index];
    }

    T& operator[](int index)
    {
        assert(index >= 0 && index < Count() && "array index out of range");
        MakeUnique(Count());
        return Data()[index];
    }

    // Destroys and removes every element.
    void Clear()
    {
        if (zembArrayIsShared(m_header)) {
            zembArrayFree(m_header, this);
            m_header = zembArrayAllocate(1, sizeof(T));
        } else if (m_header != nullptr) {
            FreeElements(m_header);
        }
    }

    void FreeElements(ZEMBArrayHeader* header) override
    {
        if (header == nullptr) {
            return;
        }
        if (!std::is_trivially_destructible<T>::value) {
            T* elements = static_cast<T*>(zembArrayData(header));
            std::size_t n = zembArrayCount(header);
            for (std::size_t i = 0; i < n; ++i) {
                elements[i].~T();
            }
        }
        zembArrayClear(header);
    }

    const T* ConstData() const { return static_cast<const T*>(zembArrayData(m_header)); }

    // The elements for writing, after taking a storage of its own if this
    // array shares one; null when that copy cannot be had. For a writer of
    // many elements, such as the hash tables, which would otherwise pay the
    // sharing test on every element.
    T* MutableData()
    {
        if (!MakeUnique(Count()) || m_header == nullptr) {
            return nullptr;
        }
        return Data();
    }

private:
    T* Data() { return static_cast<T*>(zembArrayData(m_header)); }

    // Gives this array a storage of its own, with room for `capacity`
    // elements, when it shares one with a copy. False when it still shares.
    bool MakeUnique(int capacity)
    {
        if (!zembArrayIsShared(m_header)) {
            return true;
        }
        int n = Count();
        ZEMBArrayHeader* own = zembArrayReserveUnique(static_cast<std::size_t>(capacity > n ? capacity : n), sizeof(T));
        if (own == nullptr) {
            return false;
        }
        const T* source = ConstData();
        T* target = static_cast<T*>(zembArrayData(own));
        for (int i = 0; i < n; ++i) {
            new (target + i) T(source[i]);
        }
        own->count = static_cast<std::size_t>(n);
        zembArrayFree(m_header, this);
        m_header = own;
        return true;
    }

protected:
    ZEMBArrayHeader* m_header;
};
