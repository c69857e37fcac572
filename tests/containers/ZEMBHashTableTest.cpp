/*
 * Drives the hash set and hash map through their open arrays, so a test sees which slot a key
 * lands in and not just whether it is found. A key starts at its hash modulo the slot count and
 * moves on, round the end, to an equal key or an unused slot; an add that would pass the load
 * factor doubles the slots first. Tests that choose slots install their hash function before the
 * first add, because setting the field moves no stored key. The comparison log is static, so it is
 * cleared just before each lookup that is measured.
 */
#include "ZEMBHashMap.h"
#include "ZEMBHashSet.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZEMBDirReader.h"
#include "ZEMBTestSupport.h"

namespace
{

typedef ZEMBHashSet<std::uint64_t> HandleSet;
typedef ZEMBHashMap<std::uint64_t, int> HandleMap;

// Hash functions that put keys where a test wants them: the low 32 bits of
// the key are its hash.
std::uint32_t LowBitsHash(const std::uint64_t* key)
{
    return static_cast<std::uint32_t>(*key);
}

// Keys whose hash is the key divided by 1000: 16001 and 16002 both start at
// slot 16.
std::uint32_t ThousandsHash(const std::uint64_t* key)
{
    return static_cast<std::uint32_t>(*key / 1000);
}

// Records every equality call: the probe's address and the stored key.
struct EqualityLog {
    // The table holds a plain function pointer, which can carry no state, so the log has to be
    // static. The probe is kept as an address to show whether the caller's own object reached the
    // comparison; the stored key is copied because a later growth replaces the array it lives in.
    static std::vector<std::pair<const std::uint64_t*, std::uint64_t>> calls;
    static bool Equals(const std::uint64_t* probe, const std::uint64_t* stored)
    {
        calls.emplace_back(probe, *stored);
        return *probe == *stored;
    }
};
std::vector<std::pair<const std::uint64_t*, std::uint64_t>> EqualityLog::calls;

// Counts the flags themselves, independent of m_count, so a test can check that the two agree
// after a growth or a clear.
int UsedFlags(const ZEMBDynamicArray<bool>& used)
{
    int n = 0;
    for (int i = 0; i < used.Count(); ++i) {
        n += used[i] ? 1 : 0;
    }
    return n;
}

TEST(ZEMBHashTableConstruction, SlotCounts)
{
    struct Row {
        const char* name;
        int count;
        bool countIsSlots;
        int slots;
    };
    // A requested count is turned into slots that hold it at a load factor of 0.75, as count /
    // 0.75 cut to a whole number plus one: 12 gives 16 + 1 = 17, 100 gives 133 + 1 = 134, and 0
    // still gives one slot. With countIsSlots the number is taken as it is, so 0 really means no
    // slots.
    const Row rows[] = {
        {"requested 12", 12, false, 17},    {"requested 0", 0, false, 1}, {"requested 3", 3, false, 5},
        {"requested 100", 100, false, 134}, {"17 slots", 17, true, 17},   {"no slots", 0, true, 0},
    };
    for (const Row& row : rows) {
        HandleSet set(row.count, row.countIsSlots);
        HandleMap map(row.count, row.countIsSlots);
        EXPECT_EQ(row.slots, set.Capacity()) << row.name;
        EXPECT_EQ(row.slots, set.m_used.Count()) << row.name;
        EXPECT_EQ(row.slots, map.Capacity()) << row.name;
        EXPECT_EQ(row.slots, map.m_values.Count()) << row.name;
        EXPECT_EQ(row.slots, map.m_used.Count()) << row.name;
        EXPECT_EQ(0, UsedFlags(set.m_used) + UsedFlags(map.m_used)) << row.name;
        EXPECT_EQ(0, set.m_count + map.m_count) << row.name;
        EXPECT_FLOAT_EQ(0.75f, set.m_loadFactor) << row.name;
        EXPECT_FLOAT_EQ(0.75f, map.m_loadFactor) << row.name;
        EXPECT_EQ(nullptr, map.m_hashFunction) << row.name;
        EXPECT_EQ(nullptr, map.m_equalsFunction) << row.name;
    }
    // New slots hold a null pointer and an empty string, not leftover memory, although their used
    // flags are false.
    ZEMBHashMap<ZEMBString, ZEMBDirReader*> readers(12);
    ASSERT_EQ(17, readers.Capacity());
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(nullptr, readers.m_values[i]) << i;
        EXPECT_EQ(0, readers.m_keys[i].length()) << i;
    }
}

TEST(ZEMBHashTableSlots, EntityHandlesStartWhereTheirHashSays)
{
    // Handle 2 hashes to 0x5B856C6B, which leaves 14 modulo 17 and 31 modulo 34. Rehash therefore
    // has to compute the slot afresh; copying the arrays by index would leave the key at 14, where
    // Find would not start.
    HandleSet set(17, true);
    EXPECT_TRUE(set.Add(2));
    EXPECT_EQ(14, set.Find(2));
    set.Rehash(34);
    EXPECT_EQ(31, set.Find(2));
    EXPECT_TRUE(set.m_used[31]);
    EXPECT_FALSE(set.m_used[14]);
}

TEST(ZEMBHashTableSlots, SecondOfTwoKeysWithOneStartTakesTheNextSlot)
{
    // Handles 0 and 1 hash to 0 and 0x591F56A8, both divisible by 17, so both start at slot 0.
    // Running both orders shows that arrival decides the slot, not the key.
    const std::uint64_t orders[2][2] = {{0, 1}, {1, 0}};
    for (const auto& order : orders) {
        HandleSet set(17, true);
        ASSERT_TRUE(set.Add(order[0]));
        ASSERT_TRUE(set.Add(order[1]));
        EXPECT_EQ(0, set.Find(order[0])) << "first " << order[0];
        EXPECT_EQ(1, set.Find(order[1])) << "first " << order[0];
        EXPECT_EQ(order[1], set.m_keys[1]);
    }
}

// The hash is taken as unsigned: 0x80000000 as a signed number would give a
// negative remainder.
TEST(ZEMBHashTableSlots, ProbeStartIsUnsignedRemainder)
{
    struct Row {
        const char* name;
        int slots;
        std::uint32_t hash;
        int slot;
    };
    // The slot counts cover an odd number, 17 * 2, other even numbers and a pure power of two,
    // since the probe start treats the power of two in the capacity separately. For example
    // 0x80000000 leaves 9 modulo 17, and being even it leaves 26 modulo 34 in the form 9 + 17 = 26
    // would suggest an odd quotient.
    const Row rows[] = {
        {"top bit, 17", 17, 0x80000000u, 9},  {"top bit, 34", 34, 0x80000000u, 26},
        {"all bits, 17", 17, 0xFFFFFFFFu, 0}, {"all bits, 34", 34, 0xFFFFFFFFu, 17},
        {"top bit, 10", 10, 0x80000000u, 8},  {"large, 136", 136, 0xFEDCBA98u, 0xFEDCBA98u % 136},
        {"top bit, 64", 64, 0x80000041u, 1},
    };
    for (const Row& row : rows) {
        HandleSet set(row.slots, true);
        set.m_hashFunction = LowBitsHash;
        ASSERT_TRUE(set.Add(row.hash)) << row.name;
        EXPECT_EQ(row.slot, set.Find(row.hash)) << row.name;
        EXPECT_TRUE(set.m_used[row.slot]) << row.name;
    }
}

TEST(ZEMBHashTableSlots, FindWrapsAroundAndStopsAtFirstUnusedSlot)
{
    HandleSet set(17, true);
    set.m_hashFunction = ThousandsHash;
    set.m_equalsFunction = EqualityLog::Equals;
    ASSERT_TRUE(set.Add(15001)); // slot 15
    ASSERT_TRUE(set.Add(16001)); // slot 16
    ASSERT_TRUE(set.Add(16002)); // wraps to slot 0
    ASSERT_TRUE(set.Add(15002)); // 15, 16, 0 taken: slot 1
    EXPECT_EQ(0, set.Find(16002));
    EXPECT_EQ(1, set.Find(15002));

    // A missing key of the same run is compared with the four stored keys and
    // then meets unused slot 2.
    EqualityLog::calls.clear();
    EXPECT_EQ(-1, set.Find(15003));
    ASSERT_EQ(4u, EqualityLog::calls.size());
    const std::uint64_t compared[] = {15001, 16001, 16002, 15002};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(compared[i], EqualityLog::calls[static_cast<std::size_t>(i)].second) << i;
    }
}

// Only a table whose flags a caller set by hand has no unused slot; Find then
// visits every slot once, the wrapped part stopping before the start.
TEST(ZEMBHashTableSlots, FindInATableWithoutUnusedSlotVisitsEachSlotOnce)
{
    // Writing keys and flags directly goes round Add, which would have grown the table long before
    // 17 keys and so kept an unused slot. m_count stays 0 here, yet Find still sees the keys
    // because it goes by the flags.
    HandleSet set(17, true);
    set.m_hashFunction = LowBitsHash;
    set.m_equalsFunction = EqualityLog::Equals;
    for (int i = 0; i < 17; ++i) {
        set.m_keys[i] = static_cast<std::uint64_t>(100 + i);
        set.m_used[i] = true;
    }
    EqualityLog::calls.clear();
    EXPECT_EQ(-1, set.Find(5)); // starts at slot 5
    ASSERT_EQ(17u, EqualityLog::calls.size());
    EXPECT_EQ(105u, EqualityLog::calls.front().second);
    EXPECT_EQ(104u, EqualityLog::calls.back().second);
    // 104 leaves 2 modulo 17, so the lookup passes 102 and 103 and ends at slot 4.
    EXPECT_EQ(4, set.Find(104));
}

TEST(ZEMBHashTableSlots, EqualityTakesTheProbeKeyFirst)
{
    HandleMap map(12);
    map.m_equalsFunction = EqualityLog::Equals;
    ASSERT_TRUE(map.Add(1, 10));
    ASSERT_TRUE(map.Add(0, 20)); // same start as 1
    // The probe is a named variable so that its address can be compared with the logged one: Find
    // must hand on the caller's key by reference. Key 1 holds slot 0, so finding 0 takes two
    // comparisons.
    std::uint64_t probe = 0;
    EqualityLog::calls.clear();
    EXPECT_EQ(1, map.Find(probe));
    ASSERT_EQ(2u, EqualityLog::calls.size());
    EXPECT_EQ(&probe, EqualityLog::calls[0].first);
    EXPECT_EQ(1u, EqualityLog::calls[0].second);
    EXPECT_EQ(&probe, EqualityLog::calls[1].first);
}

// 17 slots at 0.75 allow 12.75 keys, so twelve fit and the thirteenth add doubles to 34 before it
// picks a slot. The factor 0x100000001 puts h in both halves of the handle, so the keys differ in
// each half.
TEST(ZEMBHashTableGrowth, ThirteenthKeyDoublesBeforeItIsInserted)
{
    HandleSet set(17, true);
    for (std::uint64_t h = 1; h <= 12; ++h) {
        ASSERT_TRUE(set.Add(h * 0x100000001ull));
        ASSERT_EQ(17, set.Capacity()) << h;
    }
    ASSERT_TRUE(set.Add(13 * 0x100000001ull));
    EXPECT_EQ(34, set.Capacity());
    EXPECT_EQ(34, set.m_used.Count());
    EXPECT_EQ(13, set.m_count);
    EXPECT_EQ(13, UsedFlags(set.m_used));
    for (std::uint64_t h = 1; h <= 13; ++h) {
        EXPECT_GE(set.Find(h * 0x100000001ull), 0) << h;
    }
}

// The load check comes before the search for the key. With 12 keys in 17 slots, adding 5 again
// doubles both tables and then returns false, so a slot number taken before any Add may be stale
// even when nothing was inserted.
TEST(ZEMBHashTableGrowth, PresentKeyGivenToAFullTableStillGrowsIt)
{
    HandleSet set(12);
    HandleMap map(12);
    for (std::uint64_t h = 0; h < 12; ++h) {
        ASSERT_TRUE(set.Add(h));
        ASSERT_TRUE(map.Add(h, static_cast<int>(h)));
    }
    EXPECT_FALSE(set.Add(5));
    EXPECT_FALSE(map.Add(5, 99));
    EXPECT_EQ(34, set.Capacity());
    EXPECT_EQ(34, map.Capacity());
    EXPECT_EQ(12, set.m_count);
    EXPECT_EQ(12, map.m_count);
    EXPECT_EQ(5, map.m_values[map.Find(5)]);
}

TEST(ZEMBHashTableGrowth, CapacityDoublesWhenTheNextKeyPassesThreeQuarters)
{
    HandleMap map(12);
    std::vector<std::pair<int, int>> growth; // (count before the add, new capacity)
    for (int i = 0; i < 210; ++i) {
        int before = map.Capacity();
        ASSERT_TRUE(map.Add(static_cast<std::uint64_t>(i) << 20, i));
        if (map.Capacity() != before) {
            growth.emplace_back(i, map.Capacity());
        }
    }
    // Each pair follows from slots * 0.75: 17 holds 12, 34 holds 25 (25.5), 68 holds 51, 136 holds
    // 102 and 272 holds 204. A limit that is a whole number may be reached, so 51 keys still fit
    // in 68 slots and the next add grows.
    const std::vector<std::pair<int, int>> expected = {{12, 34}, {25, 68}, {51, 136}, {102, 272}, {204, 544}};
    EXPECT_EQ(expected, growth);
    for (int i = 0; i < 210; ++i) {
        int slot = map.Find(static_cast<std::uint64_t>(i) << 20);
        ASSERT_GE(slot, 0) << i;
        EXPECT_EQ(i, map.m_values[slot]);
    }
}

// Keys are reinserted in ascending order of their old slots, not in the order
// they were added: 16001 (slot 16) was added first but comes after the keys
// that wrapped to slots 0 and 1.
TEST(ZEMBHashTableGrowth, RehashReinsertsInOrderOfOldSlots)
{
    HandleMap map(17, true);
    map.m_hashFunction = ThousandsHash;
    ASSERT_TRUE(map.Add(16001, 1));
    ASSERT_TRUE(map.Add(16002, 2));
    ASSERT_TRUE(map.Add(16003, 3));
    ASSERT_EQ(0, map.Find(16002));
    ASSERT_EQ(1, map.Find(16003));
    // All three keys have hash 16. Before the call they lie in slots 16, 0 and 1; reading the old
    // slots from 0 up places 16002 at 16, 16003 at 17 and 16001 last, at 18, with its value 1
    // beside it.
    map.Rehash(34);
    EXPECT_EQ(16, map.Find(16002));
    EXPECT_EQ(17, map.Find(16003));
    EXPECT_EQ(18, map.Find(16001));
    EXPECT_EQ(1, map.m_values[18]);
    EXPECT_EQ(3, map.m_count);
    EXPECT_EQ(ThousandsHash, map.m_hashFunction);
}

TEST(ZEMBHashSetClear, BackToSeventeenUnusedSlots)
{
    ZEMBLeakCheck leaks;
    ZEMBHashSet<ZEMBFilePath> set(12);
    // At 0.5 the 17 slots hold 8 keys and 34 hold 17, so twenty adds double twice, at the ninth
    // and the eighteenth key, and end at 68.
    set.m_loadFactor = 0.5f;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(set.Add(ZEMBFilePath(S("C:\\parts\\p") + ZEMBStringFromInteger(i))));
    }
    ASSERT_EQ(68, set.Capacity());
    set.Clear();
    // Clear goes back to 17 slots whatever size the table had, but keeps the load factor the
    // caller set.
    EXPECT_EQ(17, set.Capacity());
    EXPECT_EQ(17, set.m_used.Count());
    EXPECT_EQ(0, UsedFlags(set.m_used));
    EXPECT_EQ(0, set.m_count);
    EXPECT_FLOAT_EQ(0.5f, set.m_loadFactor);
    EXPECT_EQ(-1, set.Find(ZEMBFilePath(S("C:\\parts\\p3"))));
    EXPECT_TRUE(set.Add(ZEMBFilePath(S("C:\\parts\\p3"))));
    EXPECT_EQ(1, set.m_count);
}

TEST(ZEMBHashSetClear, KeepsTheFunctionsAndLeavesACopyIntact)
{
    HandleSet set(17, true);
    set.m_hashFunction = LowBitsHash;
    ASSERT_TRUE(set.Add(3));
    HandleSet copy(set);
    set.Clear();
    EXPECT_EQ(LowBitsHash, set.m_hashFunction);
    // 20 leaves 3 modulo 17 under LowBitsHash, so landing in slot 3 shows that the function still
    // works after Clear and that the old key no longer holds the slot. The copy has arrays of its
    // own and still finds 3 there.
    EXPECT_TRUE(set.Add(20));
    EXPECT_EQ(3, set.Find(20));
    EXPECT_EQ(3, copy.Find(3));
    EXPECT_EQ(1, copy.m_count);
}

// Doubling 0 slots gives 0 again, so Add has to give up with false, and Find has to return before
// it takes a remainder by zero.
TEST(ZEMBHashMapNoSlots, FindsNothingAndAddGrowsToNoSlotsAgain)
{
    ZEMBHashMap<ZEMBString, ZEMBDirReader*> map(0, true);
    EXPECT_EQ(-1, map.Find(S("C:\\models")));
    EXPECT_FALSE(map.Add(S("C:\\models"), nullptr));
    EXPECT_EQ(0, map.Capacity());
    EXPECT_EQ(0, map.m_values.Count());
    EXPECT_EQ(0, map.m_used.Count());
    EXPECT_EQ(0, map.m_count);
    EXPECT_EQ(-1, map.Find(S("C:\\models")));
}

// Identifiers are equal by entity handle alone, so (42, 1) and (42, 2) are one key. A refused Add
// replaces neither the value nor the stored key, whose data word stays 1; a caller who wants a new
// value writes m_values at the found slot.
TEST(ZEMBHashMapAdd, PresentKeyKeepsItsValue)
{
    ZEMBHashMap<ZEMBIdentifier, ZEMBString> names(12);
    ASSERT_TRUE(names.Add(ZEMBIdentifier(42, 1), S("Bracket")));
    EXPECT_FALSE(names.Add(ZEMBIdentifier(42, 2), S("Other")));
    int slot = names.Find(ZEMBIdentifier(42));
    ASSERT_GE(slot, 0);
    EXPECT_EQ(S("Bracket").toUtf8(), names.m_values[slot].toUtf8());
    EXPECT_EQ(1u, names.m_keys[slot].GetData()) << "the first key stays";
    EXPECT_EQ(1, names.m_count);

    names.m_values[slot] = S("Bracket_1");
    EXPECT_EQ(S("Bracket_1").toUtf8(), names.m_values[names.Find(ZEMBIdentifier(42))].toUtf8());
}

TEST(ZEMBHashTableKeys, CaseVariantsAreOneKey)
{
    ZEMBHashMap<ZEMBString, ZEMBDirReader*> readers(12);
    // A made-up address that is compared but not dereferenced; being non-null, it differs from the
    // nullptr that the refused second Add brings.
    ZEMBDirReader* reader = reinterpret_cast<ZEMBDirReader*>(std::uintptr_t{0x1000});
    ASSERT_TRUE(readers.Add(S("C:\\Models\\Engine"), reader));
    EXPECT_FALSE(readers.Add(S("c:\\MODELS\\engine"), nullptr));
    int slot = readers.Find(S("C:\\models\\ENGINE"));
    ASSERT_GE(slot, 0);
    EXPECT_EQ(reader, readers.m_values[slot]);
    EXPECT_EQ(S("C:\\Models\\Engine").toUtf8(), readers.m_keys[slot].toUtf8());

    ZEMBHashSet<ZEMBFilePath> paths(12);
    ASSERT_TRUE(paths.Add(ZEMBFilePath(S("D:\\Out\\Bolt.prt"))));
    EXPECT_FALSE(paths.Add(ZEMBFilePath(S("d:\\out\\BOLT.PRT"))));
    EXPECT_GE(paths.Find(ZEMBFilePath(S("D:\\OUT\\bolt.Prt"))), 0);
    EXPECT_EQ(1, paths.m_count);
    EXPECT_TRUE(paths.Add(ZEMBFilePath(S("D:\\Out\\Bolt2.prt"))));
}

std::uint32_t CaseBlindHash(const ZEMBString* key)
{
    // Equal length means equal hash, so "dir3" and "DIR3" share a start slot and just the equality
    // function can tell them apart. The ten fixture keys all have length 4 and form one long run
    // of taken slots.
    return static_cast<std::uint32_t>(key->length());
}

bool ExactEquals(const ZEMBString* probe, const ZEMBString* stored)
{
    return probe->equals(*stored);
}

class ZEMBHashMapCopy : public ::testing::Test
{
protected:
    typedef ZEMBHashMap<ZEMBString, ZEMBDirReader*> Readers;

    void SetUp() override
    {
        m_source.m_hashFunction = CaseBlindHash;
        m_source.m_equalsFunction = ExactEquals;
        // Set before the adds and different from the default 0.75, so a copy shows whether it took
        // the factor or kept its own.
        m_source.m_loadFactor = 0.5f;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(m_source.Add(S("dir") + ZEMBStringFromInteger(i), Reader(i)));
        }
    }

    // Distinct non-null values, 0x100 for 0 up to 0xA00 for 9, which serve as marks and are not
    // dereferenced.
    static ZEMBDirReader* Reader(int i) { return reinterpret_cast<ZEMBDirReader*>(std::uintptr_t{0x100} * (1u + i)); }

    // Exact equality of the source: the case variant is a key of its own.
    void ExpectSourceRules(Readers& map, const char* name)
    {
        // Call this once for each map: it ends by adding "DIR3", so a second call would find 11
        // keys instead of 10. That add also shows that the source's equality came along, since the
        // default string rule would treat "DIR3" as "dir3" and refuse it.
        EXPECT_EQ(CaseBlindHash, map.m_hashFunction) << name;
        EXPECT_EQ(ExactEquals, map.m_equalsFunction) << name;
        EXPECT_EQ(10, map.m_count) << name;
        for (int i = 0; i < 10; ++i) {
            int slot = map.Find(S("dir") + ZEMBStringFromInteger(i));
            ASSERT_GE(slot, 0) << name << " " << i;
            EXPECT_EQ(Reader(i), map.m_values[slot]) << name << " " << i;
        }
        EXPECT_EQ(-1, map.Find(S("DIR3"))) << name;
        EXPECT_TRUE(map.Add(S("DIR3"), nullptr)) << name;
    }

    Readers m_source{12};
};

TEST_F(ZEMBHashMapCopy, CopyConstructionTakesEverything)
{
    Readers copy(m_source);
    EXPECT_FLOAT_EQ(0.5f, copy.m_loadFactor);
    EXPECT_EQ(m_source.Capacity(), copy.Capacity());
    ExpectSourceRules(copy, "copy");
    EXPECT_EQ(10, m_source.m_count) << "the source does not see the copy's key";
    EXPECT_EQ(-1, m_source.Find(S("DIR3")));
}

TEST_F(ZEMBHashMapCopy, AssignmentKeepsTheTargetLoadFactor)
{
    Readers target(12);
    ASSERT_TRUE(target.Add(S("old"), nullptr));
    target = m_source;
    EXPECT_FLOAT_EQ(0.75f, target.m_loadFactor);
    EXPECT_EQ(-1, target.Find(S("old")));
    ExpectSourceRules(target, "assigned");
    EXPECT_EQ(-1, m_source.Find(S("DIR3")));

    // Self-assignment must not empty the table before reading from it. The 11 keys are the ten of
    // the source and the "DIR3" that ExpectSourceRules added.
    Readers& same = target;
    target = same;
    EXPECT_EQ(11, target.m_count);
    EXPECT_GE(target.Find(S("DIR3")), 0);
}

TEST_F(ZEMBHashMapCopy, ReplacingAValueInACopyLeavesTheSource)
{
    Readers copy(m_source);
    int slot = copy.Find(S("dir4"));
    ASSERT_GE(slot, 0);
    copy.m_values[slot] = nullptr;
    EXPECT_EQ(Reader(4), m_source.m_values[m_source.Find(S("dir4"))]);
    EXPECT_EQ(nullptr, copy.m_values[copy.Find(S("dir4"))]);
}

} // namespace

// A table is three (map) or two (set) arrays allocated one after another;
// when one of those allocations fails the table must not be left with
// arrays of different lengths, or Find reads past the shorter one.
TEST(ZEMBHashTableFailedAllocation, ArraysStayTheSameLengthAndLookupsStaySafe)
{
    // The argument moves the failure from the first allocation to later ones, so the run covers
    // tables whose first, second or third array could not be had.
    for (long failAfter = 0; failAfter < 4; ++failAfter) {
        ZEMBMemoryManager::FailAllocationsAfter(failAfter);
        ZEMBHashMap<ZEMBIdentifier, ZEMBString> map(12);
        // Turned off again before the checks, so that the strings, the lookups and the Add below
        // can allocate normally.
        ZEMBMemoryManager::FailAllocationsAfter(-1);
        EXPECT_EQ(map.Capacity(), map.m_values.Count()) << "map, allocation " << failAfter << " failed";
        EXPECT_EQ(map.Capacity(), map.m_used.Count()) << "map, allocation " << failAfter << " failed";
        EXPECT_EQ(-1, map.Find(ZEMBIdentifier(42)));
        // The outcome of this Add is left open, because a table that ended up with no slots stays
        // without them and refuses the key. If the key is found, its value must be there too.
        map.Add(ZEMBIdentifier(42), S("Bracket"));
        int slot = map.Find(ZEMBIdentifier(42));
        if (slot >= 0) {
            EXPECT_EQ(S("Bracket").toUtf8(), map.m_values[slot].toUtf8());
        }

        ZEMBMemoryManager::FailAllocationsAfter(failAfter);
        HandleSet set(12);
        ZEMBMemoryManager::FailAllocationsAfter(-1);
        EXPECT_EQ(set.Capacity(), set.m_used.Count()) << "set, allocation " << failAfter << " failed";
        EXPECT_EQ(-1, set.Find(7));
        set.Add(7);

        // Clear allocates its new arrays while key 7 may be stored. Whichever allocation fails,
        // the lengths must still match and 7 must be gone.
        ZEMBMemoryManager::FailAllocationsAfter(failAfter);
        set.Clear();
        ZEMBMemoryManager::FailAllocationsAfter(-1);
        EXPECT_EQ(set.Capacity(), set.m_used.Count()) << "cleared set, allocation " << failAfter << " failed";
        EXPECT_EQ(-1, set.Find(7));
    }
}
