// The entity-handle lookup under the default rules takes its own path (a
// precomputed remainder, a branch-free look at the first slots of a run in
// tables more than half full); its answers must be the plain walk's.
#include "ZEMBHashSet.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

TEST(ZEMBHashProbeDivisor, EqualsUnsignedRemainder)
{
    std::mt19937 random(7);
    std::vector<std::uint32_t> divisors = {1, 2, 3, 7, 96, 100, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (std::uint32_t k = 0; k <= 27; ++k) {
        divisors.push_back(17u << k);
    }
    for (std::uint32_t divisor : divisors) {
        ZEMBHashDetail::ProbeDivisor probe(divisor);
        ASSERT_EQ(divisor, probe.Divisor());
        std::vector<std::uint32_t> hashes = {0,           1,           divisor - 1,           divisor,
                                             divisor + 1, 2 * divisor, 2 * divisor - 1,       0x7FFFFFFF,
                                             0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu - divisor, 0xFFFFFFFEu};
        for (int i = 0; i < 20000; ++i) {
            hashes.push_back(static_cast<std::uint32_t>(random()));
        }
        for (std::uint32_t hash : hashes) {
            ASSERT_EQ(hash % divisor, probe.Remainder(hash)) << hash << " mod " << divisor;
        }
    }
    // Every hash below a few multiples of a table size, all remainders met.
    ZEMBHashDetail::ProbeDivisor probe(17u << 3);
    for (std::uint32_t hash = 0; hash < 1u << 20; ++hash) {
        ASSERT_EQ(hash % (17u << 3), probe.Remainder(hash)) << hash;
    }
}

// The walk exactly as the table is defined, slot by slot from the start.
int ReferenceFind(const ZEMBHashSet<std::uint64_t>& set, std::uint64_t key)
{
    int capacity = set.Capacity();
    if (capacity == 0) {
        return -1;
    }
    int start = static_cast<int>(HashEntityHandle(key) % static_cast<std::uint32_t>(capacity));
    for (int n = 0; n < capacity; ++n) {
        int i = (start + n) % capacity;
        if (!set.m_used[i]) {
            return -1;
        }
        if (set.m_keys[i] == key) {
            return i;
        }
    }
    return -1;
}

struct FillCase {
    const char* name;
    int slots;
    double usedShare;    // of the slots, set by hand
    bool keyInFreeSlots; // free slots hold stored-looking keys, not 0
};

// Flags and keys set by hand give runs of every length, runs across the end,
// full tables, and unused slots whose key equals the probe (0, the default
// key, or a key written there by a caller): none of them may be found.
TEST(ZEMBHashHandleLookup, AgreesWithTheSlotBySlotWalk)
{
    const FillCase rows[] = {
        {"17 slots, sparse", 17, 0.3, false},
        {"17 slots, dense", 17, 0.9, false},
        {"17 slots, full", 17, 1.0, false},
        {"3 slots, full", 3, 1.0, false},
        {"68 slots, past half", 68, 0.7, false},
        {"272 slots, dense", 272, 0.95, true},
        {"272 slots, below half", 272, 0.4, true},
        {"5 slots, odd size", 5, 0.8, true},
        {"1088 slots, three quarters", 1088, 0.75, false},
    };
    std::mt19937_64 random(2024);
    for (const FillCase& row : rows) {
        for (int round = 0; round < 20; ++round) {
            ZEMBHashSet<std::uint64_t> set(row.slots, true);
            std::vector<std::uint64_t> pool;
            for (int i = 0; i < 2 * row.slots; ++i) {
                pool.push_back(random() % 4 == 0 ? random() % 8 : random());
            }
            int used = 0;
            std::bernoulli_distribution take(row.usedShare);
            for (int i = 0; i < row.slots; ++i) {
                bool isUsed = row.usedShare >= 1.0 || take(random);
                if (isUsed || row.keyInFreeSlots) {
                    set.m_keys[i] = pool[random() % pool.size()];
                }
                set.m_used[i] = isUsed;
                used += isUsed ? 1 : 0;
            }
            set.m_count = used;
            pool.push_back(0);
            for (std::uint64_t key : pool) {
                ASSERT_EQ(ReferenceFind(set, key), set.Find(key)) << row.name << ", round " << round << ", key " << key;
            }
        }
    }
}

// Through Add, Clear and copies the divisor follows the capacity; a caller
// that swaps the key array for one of another size still gets right answers.
TEST(ZEMBHashHandleLookup, FollowsTheCapacity)
{
    ZEMBHashSet<std::uint64_t> set(17, true);
    for (std::uint64_t key = 1; key <= 300; ++key) {
        ASSERT_TRUE(set.Add(key * 0x100000001ull)) << key;
    }
    ZEMBHashSet<std::uint64_t> copy(set);
    ZEMBHashSet<std::uint64_t> assigned(17, true);
    assigned = set;
    for (std::uint64_t key = 1; key <= 400; ++key) {
        std::uint64_t handle = key * 0x100000001ull;
        int expected = ReferenceFind(set, handle);
        ASSERT_EQ(key <= 300, expected >= 0) << key;
        ASSERT_EQ(expected, set.Find(handle)) << key;
        ASSERT_EQ(expected, copy.Find(handle)) << key;
        ASSERT_EQ(expected, assigned.Find(handle)) << key;
    }
    set.Clear();
    EXPECT_EQ(-1, set.Find(0x100000001ull));
    ASSERT_TRUE(set.Add(2));
    EXPECT_EQ(14, set.Find(2));

    ZEMBHashSet<std::uint64_t> other(34, true);
    ASSERT_TRUE(other.Add(2));
    set.m_keys = other.m_keys;
    set.m_used = other.m_used;
    EXPECT_EQ(31, set.Find(2));
}

} // namespace
