// Open-addressing hash map with linear probing. The default exporter maps
// definition identifiers to their generated names with it, and the component
// path finder caches its directory readers by directory name in a
// ZEMBHashMap<ZEMBString, ZEMBDirReader*>; that map's values are not owned,
// the readers outlive it, and it is part of the finder's public interface
// (copied in and out by value).
//
// Callers use the slots directly: Find gives a slot index, and m_keys[i],
// m_values[i] are then read, or m_values[i] replaced. Slots come and go only
// through Add and Rehash; there is no removal of a single key.
#pragma once

#include <cassert>
#include <cstdint>

#include "ZEMBDynamicArray.h"
#include "ZEMBHashing.h"
#include "ZEMBMemoryManager.h"

template <typename K, typename V>
class ZEMBHashMap
{
public:
    ZEMB_MEMORY_OPERATORS

    typedef std::uint32_t (*HashFunction)(const K* key);
    typedef bool (*EqualsFunction)(const K* probe, const K* stored);

    // Room for requestedSize keys at three quarters load: 12 gives 17 slots.
    explicit ZEMBHashMap(int requestedSize) : ZEMBHashMap(ZEMBHashDetail::SlotCount(requestedSize), true) {}

    // countIsSlots true: exactly `count` slots; false: as for a requested size.
    ZEMBHashMap(int count, bool countIsSlots)
        : m_keys(countIsSlots ? count : ZEMBHashDetail::SlotCount(count), K()), m_values(m_keys.Count(), V()),
          m_used(m_keys.Count(), false), m_hashFunction(nullptr), m_equalsFunction(nullptr), m_loadFactor(0.75f),
          m_count(0)
    {
        DropUnevenSlots();
    }

    // The arrays share their storage with the source until either side adds.
    ZEMBHashMap(const ZEMBHashMap& other)
        : m_keys(other.m_keys), m_values(other.m_values), m_used(other.m_used), m_hashFunction(other.m_hashFunction),
          m_equalsFunction(other.m_equalsFunction), m_loadFactor(other.m_loadFactor), m_count(other.m_count)
    {
    }

    // Takes the source's slots and functions but keeps this map's own load
    // factor.
    ZEMBHashMap& operator=(const ZEMBHashMap& other)
    {
        m_keys = other.m_keys;
        m_values = other.m_values;
        m_used = other.m_used;
        m_count = other.m_count;
        m_hashFunction = other.m_hashFunction;
        m_equalsFunction = other.m_equalsFunction;
        return *this;
    }

    // Members go in reverse order: flags, values, then keys.
    ~ZEMBHashMap() = default;

    // False, with the stored value kept, when an equal key is present. The
    // table grows before the key is looked for, so even that can grow it.
    bool Add(const K& key, const V& value)
    {
        float limit = static_cast<float>(Capacity()) * m_loadFactor;
        if (static_cast<float>(m_count + 1) > limit) {
            assert(Capacity() <= 0x3FFFFFFF && "hash map too large to grow");
            // The key or value may be one of this map's own elements, which
            // the growth releases.
            K keyCopy(key);
            V valueCopy(value);
            Rehash(2 * Capacity());
            return Insert(keyCopy, valueCopy);
        }
        return Insert(key, value);
    }

    // Slot of the equal key, or -1.
    int Find(const K& key) const
    {
        bool present = false;
        int slot = ZEMBHashDetail::Locate(m_keys.ConstData(), m_used.ConstData(), Capacity(), key, m_hashFunction,
                                          m_equalsFunction, present);
        return present ? slot : -1;
    }

    // Rebuilds the table with newCapacity slots, reinserting the keys in
    // ascending order of their old slots.
    void Rehash(int newCapacity)
    {
        ZEMBDynamicArray<K> keys(newCapacity, K());
        ZEMBDynamicArray<V> values(newCapacity, V());
        ZEMBDynamicArray<bool> used(newCapacity, false);
        K* newKeys = keys.MutableData();
        V* newValues = values.MutableData();
        bool* newUsed = used.MutableData();
        int capacity = keys.Count();
        if (capacity > 0 && (newKeys == nullptr || newValues == nullptr || newUsed == nullptr ||
                             values.Count() != capacity || used.Count() != capacity)) {
            return;
        }
        const K* oldKeys = m_keys.ConstData();
        const V* oldValues = m_values.ConstData();
        const bool* oldUsed = m_used.ConstData();
        int oldCapacity = Capacity();
        for (int i = 0; i < oldCapacity; ++i) {
            if (oldUsed[i]) {
                InsertInto(newKeys, newValues, newUsed, capacity, oldKeys[i], oldValues[i]);
            }
        }
        m_keys = keys;
        m_values = values;
        m_used = used;
    }

    int Capacity() const { return m_keys.Count(); }

    ZEMBDynamicArray<K> m_keys;
    ZEMBDynamicArray<V> m_values;
    ZEMBDynamicArray<bool> m_used;
    HashFunction m_hashFunction;
    EqualsFunction m_equalsFunction;
    float m_loadFactor;
    std::int32_t m_count;

private:
    // A table whose arrays could not all be allocated keeps no slots, so that
    // every slot index Find gives is valid in all three arrays.
    void DropUnevenSlots()
    {
        if (m_values.Count() != m_keys.Count() || m_used.Count() != m_keys.Count()) {
            m_keys.Clear();
            m_values.Clear();
            m_used.Clear();
        }
    }

    bool Insert(const K& key, const V& value)
    {
        bool present = false;
        int slot = ZEMBHashDetail::Locate(m_keys.ConstData(), m_used.ConstData(), Capacity(), key, m_hashFunction,
                                          m_equalsFunction, present);
        if (present || slot < 0) {
            assert((present || Capacity() == 0) && "hash map without an unused slot");
            return false;
        }
        // Only a store separates this table from a copy sharing its arrays.
        K* keys = m_keys.MutableData();
        V* values = m_values.MutableData();
        bool* used = m_used.MutableData();
        if (keys == nullptr || values == nullptr || used == nullptr) {
            return false;
        }
        keys[slot] = key;
        values[slot] = value;
        used[slot] = true;
        ++m_count;
        return true;
    }

    void InsertInto(K* keys, V* values, bool* used, int capacity, const K& key, const V& value) const
    {
        bool present = false;
        int slot = ZEMBHashDetail::Locate<K>(keys, used, capacity, key, m_hashFunction, m_equalsFunction, present);
        if (present || slot < 0) {
            return;
        }
        keys[slot] = key;
        values[slot] = value;
        used[slot] = true;
    }
};
