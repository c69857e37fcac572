// Open-addressing hash set with linear probing. The default exporter keeps
// the entity handles of the parts it has counted in one (built with 17 slots
// directly), and the default importer the part save paths it has handed out
// (ZEMBFilePath keys, compared ignoring case). Both owners empty their set
// with Clear, which also shrinks it back to 17 slots.
//
// Callers may read m_keys[i] and m_used[i] at a slot that Find returned.
// There is no removal of a single key.
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

#include "ZEMBDynamicArray.h"
#include "ZEMBHashing.h"
#include "ZEMBMemoryManager.h"

template <typename K>
class ZEMBHashSet
{
public:
    ZEMB_MEMORY_OPERATORS

    typedef std::uint32_t (*HashFunction)(const K* key);
    typedef bool (*EqualsFunction)(const K* probe, const K* stored);

    // Room for requestedSize keys at three quarters load: 12 gives 17 slots.
    explicit ZEMBHashSet(int requestedSize) : ZEMBHashSet(ZEMBHashDetail::SlotCount(requestedSize), true) {}

    // countIsSlots true: exactly `count` slots; false: as for a requested size.
    ZEMBHashSet(int count, bool countIsSlots)
        : m_keys(countIsSlots ? count : ZEMBHashDetail::SlotCount(count), K()), m_used(m_keys.Count(), false),
          m_hashFunction(nullptr), m_equalsFunction(nullptr), m_loadFactor(0.75f), m_count(0),
          m_probeDivisor(static_cast<std::uint32_t>(m_keys.Count()))
    {
        DropUnevenSlots();
        m_probeDivisor = ZEMBHashDetail::ProbeDivisor(static_cast<std::uint32_t>(Capacity()));
    }

    // The arrays share their storage with the source until either side adds.
    ZEMBHashSet(const ZEMBHashSet& other)
        : m_keys(other.m_keys), m_used(other.m_used), m_hashFunction(other.m_hashFunction),
          m_equalsFunction(other.m_equalsFunction), m_loadFactor(other.m_loadFactor), m_count(other.m_count),
          m_probeDivisor(other.m_probeDivisor)
    {
    }

    // Takes the source's slots and functions but keeps this set's own load
    // factor, as the map does.
    ZEMBHashSet& operator=(const ZEMBHashSet& other)
    {
        m_keys = other.m_keys;
        m_used = other.m_used;
        m_count = other.m_count;
        m_hashFunction = other.m_hashFunction;
        m_equalsFunction = other.m_equalsFunction;
        m_probeDivisor = ZEMBHashDetail::ProbeDivisor(static_cast<std::uint32_t>(Capacity()));
        return *this;
    }

    // Members go in reverse order: flags, then keys.
    ~ZEMBHashSet() = default;

    // False when an equal key is present. The table grows before the key is
    // looked for, so even that can grow it.
    bool Add(const K& key)
    {
        float limit = static_cast<float>(Capacity()) * m_loadFactor;
        if (static_cast<float>(m_count + 1) > limit) {
            assert(Capacity() <= 0x3FFFFFFF && "hash set too large to grow");
            // The key may be one of this set's own elements, which the
            // growth releases.
            K keyCopy(key);
            Rehash(2 * Capacity());
            return Insert(keyCopy);
        }
        return Insert(key);
    }

    // Slot of the equal key, or -1.
    int Find(const K& key) const
    {
        bool present = false;
        int slot = LocateIn(m_keys.ConstData(), m_used.ConstData(), Capacity(), m_probeDivisor, key, present);
        return present ? slot : -1;
    }

    // Destroys every key and leaves 17 unused slots; the functions and the
    // load factor stay.
    void Clear()
    {
        m_keys.Clear();
        m_keys.Append(17, K());
        m_used.Clear();
        m_used.Append(17, false);
        m_count = 0;
        DropUnevenSlots();
        m_probeDivisor = ZEMBHashDetail::ProbeDivisor(static_cast<std::uint32_t>(Capacity()));
    }

    // Rebuilds the table with newCapacity slots, reinserting the keys in
    // ascending order of their old slots.
    void Rehash(int newCapacity)
    {
        ZEMBDynamicArray<K> keys(newCapacity, K());
        ZEMBDynamicArray<bool> used(newCapacity, false);
        K* newKeys = keys.MutableData();
        bool* newUsed = used.MutableData();
        int capacity = keys.Count();
        if (capacity > 0 && (newKeys == nullptr || newUsed == nullptr || used.Count() != capacity)) {
            return;
        }
        const K* oldKeys = m_keys.ConstData();
        const bool* oldUsed = m_used.ConstData();
        int oldCapacity = Capacity();
        ZEMBHashDetail::ProbeDivisor divisor(static_cast<std::uint32_t>(capacity));
        for (int i = 0; i < oldCapacity; ++i) {
            if (oldUsed[i]) {
                InsertInto(newKeys, newUsed, capacity, divisor, oldKeys[i]);
            }
        }
        m_keys = keys;
        m_used = used;
        m_probeDivisor = divisor;
    }

    int Capacity() const { return m_keys.Count(); }

    ZEMBDynamicArray<K> m_keys;
    ZEMBDynamicArray<bool> m_used;
    HashFunction m_hashFunction;
    EqualsFunction m_equalsFunction;
    float m_loadFactor;
    std::int32_t m_count;

private:
    // The probe start's remainder for the current capacity. Anything that
    // changes the capacity renews it; a lookup that finds it out of date
    // (a caller assigned m_keys directly) divides instead.
    ZEMBHashDetail::ProbeDivisor m_probeDivisor;

    // A set whose arrays could not both be allocated keeps no slots, so that
    // every slot index Find gives is valid in both.
    void DropUnevenSlots()
    {
        if (m_used.Count() != m_keys.Count()) {
            m_keys.Clear();
            m_used.Clear();
        }
    }

    // Entity handles under the default rules skip the function-pointer
    // tests and the division; every other key goes the general way.
    int LocateIn(const K* keys, const bool* used, int capacity, const ZEMBHashDetail::ProbeDivisor& divisor,
                 const K& key, bool& present) const
    {
        if constexpr (std::is_same<K, std::uint64_t>::value) {
            std::uint32_t slots = static_cast<std::uint32_t>(capacity);
            if (m_hashFunction == nullptr && m_equalsFunction == nullptr && capacity > 0 &&
                slots == divisor.Divisor()) {
                std::uint32_t start = divisor.Remainder(HashEntityHandle(key));
                if (static_cast<std::uint32_t>(m_count) > slots / 2) {
                    return ZEMBHashDetail::ProbeHandlesWindow(keys, used, slots, start, key, true, present);
                }
                return ZEMBHashDetail::ProbeRunHandlesFrom(keys, used, slots, start, slots, key, present);
            }
        }
        return ZEMBHashDetail::Locate<K>(keys, used, capacity, key, m_hashFunction, m_equalsFunction, present);
    }

    bool Insert(const K& key)
    {
        bool present = false;
        int slot = LocateIn(m_keys.ConstData(), m_used.ConstData(), Capacity(), m_probeDivisor, key, present);
        if (present || slot < 0) {
            assert((present || Capacity() == 0) && "hash set without an unused slot");
            return false;
        }
        // Only a store separates this set from a copy sharing its arrays.
        K* keys = m_keys.MutableData();
        bool* used = m_used.MutableData();
        if (keys == nullptr || used == nullptr) {
            return false;
        }
        keys[slot] = key;
        used[slot] = true;
        ++m_count;
        return true;
    }

    void InsertInto(K* keys, bool* used, int capacity, const ZEMBHashDetail::ProbeDivisor& divisor, const K& key) const
    {
        bool present = false;
        int slot = LocateIn(keys, used, capacity, divisor, key, present);
        if (present || slot < 0) {
            return;
        }
        keys[slot] = key;
        used[slot] = true;
    }
};
