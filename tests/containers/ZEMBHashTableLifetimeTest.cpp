/*
 * Checks that the hash map and set construct, copy and destroy their elements correctly, for four
 * key types. The map test stores Tracked values, whose static counters record live objects and
 * uses of dead ones; the fixture zeroes them before each test and expects zero again once the
 * test's tables are gone. The set test has no values, so it relies on the leak check and on what
 * lookups return. Both tests also pin the exact capacities that growth leads to.
 */
#include "ZEMBHashMap.h"
#include "ZEMBHashSet.h"

#include <cstdint>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "ZEMBTestSupport.h"

namespace
{

// A value that counts its lives and notices being assigned to, copied from
// or destroyed when it is not a live object (raw slot storage, or an element
// destroyed twice).
class Tracked
{
public:
    static int live;
    static int misuses;

    Tracked() : m_value(-1), m_tag(kAlive) { ++live; }
    explicit Tracked(int value) : m_value(value), m_tag(kAlive) { ++live; }
    // Only the source is checked: the object being built may sit in raw storage, where its own tag
    // means nothing yet. Assignment checks both sides, because its target must already be alive.
    Tracked(const Tracked& other) : m_value(other.m_value), m_tag(kAlive)
    {
        other.Check();
        ++live;
    }
    Tracked& operator=(const Tracked& other)
    {
        Check();
        other.Check();
        m_value = other.m_value;
        return *this;
    }
    ~Tracked()
    {
        Check();
        // Marking the tag before the storage is released lets a second destruction of the same
        // slot show up in Check.
        m_tag = kDead;
        --live;
    }

    int Value() const { return m_value; }

private:
    static const std::uint32_t kAlive = 0xA11FEu;
    static const std::uint32_t kDead = 0xDEADu;
    void Check() const
    {
        // Counts instead of asserting, since it also runs inside destructors; TearDown turns the
        // count into a failure.
        if (m_tag != kAlive) {
            ++misuses;
        }
    }
    int m_value;
    std::uint32_t m_tag;
};
int Tracked::live = 0;
int Tracked::misuses = 0;

template <typename K>
struct Keys;
template <>
struct Keys<std::uint64_t> {
    // Multiplying by an odd constant modulo 2^64 maps different i to different keys, and i + 1
    // keeps index 0 from giving key 0.
    static std::uint64_t Make(int i) { return 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1); }
};
template <>
struct Keys<ZEMBIdentifier> {
    // The index sits in the upper half only: i = 1 gives 0x100000007, and the low 32 bits are 7
    // for every key.
    static ZEMBIdentifier Make(int i) { return ZEMBIdentifier(static_cast<std::uint64_t>(i) << 32 | 7u, 1); }
};
template <>
struct Keys<ZEMBString> {
    static ZEMBString Make(int i) { return S("C:\\Models\\Sub") + ZEMBStringFromInteger(i); }
};
template <>
struct Keys<ZEMBFilePath> {
    static ZEMBFilePath Make(int i) { return ZEMBFilePath(S("D:\\out\\part_") + ZEMBStringFromInteger(i) + S(".prt")); }
};

template <typename K>
class ZEMBHashTableLifetime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tracked::live = 0;
        Tracked::misuses = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(0, Tracked::live) << "values leaked or destroyed twice";
        EXPECT_EQ(0, Tracked::misuses) << "a slot was used that held no live value";
    }
};

typedef ::testing::Types<std::uint64_t, ZEMBIdentifier, ZEMBString, ZEMBFilePath> KeyTypes;
struct KeyTypeNames {
    template <typename K>
    static std::string GetName(int)
    {
        if (std::is_same<K, std::uint64_t>::value) {
            return "EntityHandle";
        }
        if (std::is_same<K, ZEMBIdentifier>::value) {
            return "Identifier";
        }
        return std::is_same<K, ZEMBString>::value ? "String" : "FilePath";
    }
};
TYPED_TEST_SUITE(ZEMBHashTableLifetime, KeyTypes, KeyTypeNames);

TYPED_TEST(ZEMBHashTableLifetime, MapHoldsEveryValueThroughGrowthCopyAndAssignment)
{
    typedef ZEMBHashMap<TypeParam, Tracked> Map;
    const int n = 300;
    // Declared outside the inner block so that the maps are destroyed before it is.
    ZEMBLeakCheck leaks;
    {
        Map map(12);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(map.Add(Keys<TypeParam>::Make(i), Tracked(i))) << i;
        }
        for (int i = 0; i < n; i += 7) {
            // A repeated key must be refused and keep its old value; a stored -2 would fail the
            // value comparison below.
            EXPECT_FALSE(map.Add(Keys<TypeParam>::Make(i), Tracked(-2))) << i;
        }
        EXPECT_EQ(n, map.m_count);
        // Capacity doubles from 17 once a key would pass three quarters: 272 slots take 204 keys,
        // so 300 need 544.
        EXPECT_EQ(544, map.Capacity());
        EXPECT_EQ(map.Capacity(), Tracked::live) << "one value per slot, no temporaries left";

        Map copy(map);
        Map assigned(12);
        // Gives the target contents of its own, so the assignment has live values to replace.
        ASSERT_TRUE(assigned.Add(Keys<TypeParam>::Make(n), Tracked(n)));
        assigned = map;
        ASSERT_TRUE(copy.Add(Keys<TypeParam>::Make(n + 1), Tracked(n + 1)));
        assigned.Rehash(2 * assigned.Capacity());

        const Map* maps[] = {&map, &copy, &assigned};
        for (const Map* table : maps) {
            for (int i = 0; i < n; ++i) {
                int slot = table->Find(Keys<TypeParam>::Make(i));
                ASSERT_GE(slot, 0) << i;
                EXPECT_EQ(i, table->m_values[slot].Value()) << i;
            }
        }
        EXPECT_EQ(-1, map.Find(Keys<TypeParam>::Make(n + 1)));
        EXPECT_GE(copy.Find(Keys<TypeParam>::Make(n + 1)), 0);
    }
}

TYPED_TEST(ZEMBHashTableLifetime, SetClearAndRefillLeavesNothingBehind)
{
    ZEMBLeakCheck leaks;
    ZEMBHashSet<TypeParam> set(12);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            // Successive rounds share 99 of their 100 keys, so Add succeeds for those only if
            // Clear really removed them.
            ASSERT_TRUE(set.Add(Keys<TypeParam>::Make(i + round))) << round << " " << i;
        }
        EXPECT_EQ(100, set.m_count);
        // 68 slots take 51 keys and 136 take 102, so 100 keys end at 136.
        EXPECT_EQ(136, set.Capacity());
        ZEMBHashSet<TypeParam> snapshot(set);
        set.Clear();
        EXPECT_EQ(17, set.Capacity());
        EXPECT_EQ(-1, set.Find(Keys<TypeParam>::Make(round)));
        // The copy was taken before Clear and must still hold the key that the cleared set has
        // lost.
        EXPECT_GE(snapshot.Find(Keys<TypeParam>::Make(round)), 0);
    }
}

} // namespace
