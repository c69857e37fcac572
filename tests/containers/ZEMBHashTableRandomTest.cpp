/*
 * Drives the hash set and map through 40000 random steps each and compares every result with a
 * standard container fed the same operations. Each step draws a key and an operation number,
 * applies the operation to table and model, then checks count, used flags and capacity through
 * ExpectInvariants. The expected capacity is tracked separately with GrownCapacity, which has to
 * be called before the Add it predicts. Seeds are fixed, so a failing step number can be
 * reproduced. Four parameter rows combine two hashes with small and larger key ranges.
 */
#include "ZEMBHashMap.h"
#include "ZEMBHashSet.h"

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <gtest/gtest.h>

#include "ZEMBTestSupport.h"

namespace
{

// Long random runs of Add, Find, Clear, copy and assignment against the
// standard containers. Keys come from a small range, so repeats, long runs of
// used slots and wrap-around at the end of the table are frequent; the weak
// hash makes whole groups of keys share a start slot.

std::uint32_t WeakHash(const std::uint64_t* key)
{
    // Leaves five hash values for all keys: 7 and 12 both give 2, so they compete for the same
    // slots.
    return static_cast<std::uint32_t>(*key % 5);
}

template <typename Table>
int UsedFlags(const Table& table)
{
    int n = 0;
    for (int i = 0; i < table.m_used.Count(); ++i) {
        n += table.m_used[i] ? 1 : 0;
    }
    return n;
}

// The capacity Add leads to: doubling from the start, whenever the next key
// would pass three quarters.
int GrownCapacity(int capacity, int count)
{
    // Takes the count before the add. At 17 slots the limit is 12.75: a count of 11 stays at 17, a
    // count of 12 leads to 34. The key plays no part, so a refused duplicate can still grow the
    // table.
    return static_cast<float>(count + 1) > static_cast<float>(capacity) * 0.75f ? 2 * capacity : capacity;
}

template <typename Table>
void ExpectInvariants(const Table& table, std::size_t modelSize, int expectedCapacity, const std::string& where)
{
    ASSERT_EQ(static_cast<int>(modelSize), table.m_count) << where;
    ASSERT_EQ(table.m_count, UsedFlags(table)) << where;
    // A probe for a missing key stops at an unused slot, so one must remain however full the table
    // gets.
    ASSERT_LT(table.m_count, table.Capacity()) << where << ": no unused slot left";
    ASSERT_EQ(expectedCapacity, table.Capacity()) << where;
    ASSERT_EQ(table.Capacity(), table.m_used.Count()) << where;
}

struct RandomCase {
    const char* name;
    bool weakHash;
    std::uint64_t keyRange;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RandomCase.
void PrintTo(const RandomCase& row, std::ostream* out)
{
    *out << row.name;
}

class ZEMBHashTableRandom : public ::testing::TestWithParam<RandomCase>
{
protected:
    template <typename Table>
    void UseHash(Table& table)
    {
        if (GetParam().weakHash) {
            // Must be set while the table is empty, since stored keys sit where the earlier hash
            // put them.
            table.m_hashFunction = WeakHash;
        }
    }
};

TEST_P(ZEMBHashTableRandom, SetAgreesWithUnorderedSet)
{
    const RandomCase& param = GetParam();
    std::mt19937_64 random(20240601);
    ZEMBHashSet<std::uint64_t> set(17, true);
    UseHash(set);
    std::unordered_set<std::uint64_t> model;
    int capacity = 17;
    for (int step = 0; step < 40000; ++step) {
        std::string where = std::string(param.name) + " step " + std::to_string(step);
        std::uint64_t key = random() % param.keyRange;
        unsigned op = static_cast<unsigned>(random() % 100);
        // Of 100 draws, 45 add, 54 look up and one goes on to the rare branches, which clear one
        // time in four and copy otherwise.
        if (op < 45) {
            capacity = GrownCapacity(capacity, set.m_count);
            bool added = model.insert(key).second;
            ASSERT_EQ(added, set.Add(key)) << where << " key " << key;
        } else if (op < 99) {
            int slot = set.Find(key);
            if (model.count(key) != 0) {
                ASSERT_GE(slot, 0) << where << " key " << key;
                ASSERT_TRUE(set.m_used[slot]) << where;
                ASSERT_EQ(key, set.m_keys[slot]) << where;
            } else {
                ASSERT_EQ(-1, slot) << where << " key " << key;
            }
        } else if (random() % 4 == 0) {
            set.Clear();
            model.clear();
            // Clear also drops the grown storage, so the prediction restarts at the initial size.
            capacity = 17;
        } else {
            // A copy takes its own storage on its first add; the original
            // must not see the key, until the copy is assigned back.
            ZEMBHashSet<std::uint64_t> copy(set);
            // Lies above the range of ordinary keys: with 40 keys, 7 becomes 47. Only an earlier
            // copy step can have added it already, which is why the model is asked first.
            std::uint64_t extra = key + param.keyRange;
            capacity = GrownCapacity(capacity, set.m_count);
            bool added = model.count(extra) == 0;
            ASSERT_EQ(added, copy.Add(extra)) << where;
            if (added) {
                ASSERT_EQ(-1, set.Find(extra)) << where;
            }
            set = copy;
            model.insert(extra);
        }
        ExpectInvariants(set, model.size(), capacity, where);
    }
}

TEST_P(ZEMBHashTableRandom, MapAgreesWithUnorderedMap)
{
    const RandomCase& param = GetParam();
    std::mt19937_64 random(77);
    ZEMBHashMap<std::uint64_t, int> map(12);
    UseHash(map);
    std::unordered_map<std::uint64_t, int> model;
    // A map asked for 12 is expected to have 17 slots, which take 12 keys before doubling.
    int capacity = 17;
    for (int step = 0; step < 40000; ++step) {
        std::string where = std::string(param.name) + " step " + std::to_string(step);
        std::uint64_t key = random() % param.keyRange;
        unsigned op = static_cast<unsigned>(random() % 100);
        if (op < 40) {
            int value = static_cast<int>(random() % 1000);
            capacity = GrownCapacity(capacity, map.m_count);
            bool added = model.emplace(key, value).second;
            // Like emplace, Add must leave the value of an existing key alone; later lookups
            // compare the values.
            ASSERT_EQ(added, map.Add(key, value)) << where << " key " << key;
        } else if (op < 90) {
            int slot = map.Find(key);
            auto it = model.find(key);
            if (it != model.end()) {
                ASSERT_GE(slot, 0) << where << " key " << key;
                ASSERT_EQ(key, map.m_keys[slot]) << where;
                ASSERT_EQ(it->second, map.m_values[slot]) << where;
            } else {
                ASSERT_EQ(-1, slot) << where << " key " << key;
            }
        } else if (op < 98) {
            // Callers replace the value in the slot they found.
            int slot = map.Find(key);
            if (slot >= 0) {
                map.m_values[slot] = step;
                model[key] = step;
            }
        } else {
            ZEMBHashMap<std::uint64_t, int> copy(map);
            int slot = copy.Find(key);
            if (slot >= 0) {
                copy.m_values[slot] = -step;
                // The model still holds the value from before the copy was written to, so it tells
                // whether the original changed.
                ASSERT_EQ(model[key], map.m_values[map.Find(key)]) << where << ": copy shares a write";
            }
            ZEMBHashMap<std::uint64_t, int> target(12);
            target = copy;
            // The copy reaches the map through a second table, so two assignments in a row must
            // carry the new value; only then does the model take it.
            map = target;
            if (slot >= 0) {
                model[key] = -step;
            }
        }
        ExpectInvariants(map, model.size(), capacity, where);
        // Values are indexed by the slot that Find returns, so their array must grow and shrink
        // with the keys.
        ASSERT_EQ(map.Capacity(), map.m_values.Count()) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ZEMBHashTableRandom,
    ::testing::Values(RandomCase{"default hash, 300 keys", false, 300}, RandomCase{"default hash, 40 keys", false, 40},
                      RandomCase{"weak hash, 300 keys", true, 300}, RandomCase{"weak hash, 30 keys", true, 30}),
    [](const ::testing::TestParamInfo<RandomCase>& row) {
        // Test names allow no spaces or commas, so the row's text cannot serve. Hash kind and
        // range give distinct names such as Weak30.
        return std::string(row.param.weakHash ? "Weak" : "Default") + std::to_string(row.param.keyRange);
    });

} // namespace
