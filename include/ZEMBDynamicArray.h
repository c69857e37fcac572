// A typed array over the framework's raw arrays: the element storage of the
// hash tables and the list type of directory listings and extension lists.
// It behaves as a value: copies share storage until one of them is written
// to, and then that one takes a storage of its own.
#pragma once

#include <cassert>
#include <cstddef>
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

    ZEMBDynamicArray(int n, const T& value)
    {
        if (n > 0) {
            m_header = zembArrayAllocate(static_cast<std::size_t>(n), sizeof(T));
            for (int i = 0; i < n; ++i) {
                Add(value);
            }
        } else {
            m_header = zembArrayAllocate(1, sizeof(T));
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
        MakeUnique(Count() + 1);
        if (m_header == nullptr) {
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

private:
    T* Data() { return static_cast<T*>(zembArrayData(m_header)); }

    // Gives this array a storage of its own, with room for `capacity`
    // elements, when it shares one with a copy.
    void MakeUnique(int capacity)
    {
        if (!zembArrayIsShared(m_header)) {
            return;
        }
        int n = Count();
        ZEMBArrayHeader* own = zembArrayReserveUnique(static_cast<std::size_t>(capacity > n ? capacity : n), sizeof(T));
        if (own == nullptr) {
            return;
        }
        const T* source = ConstData();
        T* target = static_cast<T*>(zembArrayData(own));
        for (int i = 0; i < n; ++i) {
            new (target + i) T(source[i]);
        }
        own->count = static_cast<std::size_t>(n);
        zembArrayFree(m_header, this);
        m_header = own;
    }

protected:
    ZEMBArrayHeader* m_header;
};
