#include "ZEMBHashing.h"

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "ZEMBTestSupport.h"

namespace
{

TEST(ZEMBHashEntityHandle, KnownValues)
{
    struct Row {
        const char* name;
        std::uint64_t handle;
        std::uint32_t hash;
    };
    const Row rows[] = {
        {"zero", 0, 0},
        {"one", 1, 0x591F56A8u},
        {"two", 2, 0x5B856C6Bu},
        {"both halves", 0x0000000100000002ull, 0x09507F26u},
        {"all bits", 0xFFFFFFFFFFFFFFFFull, 0x7ED71103u},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.hash, HashEntityHandle(row.handle)) << row.name;
    }
}

// The last step shifts arithmetically, so the top bit of the result is
// always cleared; a logical shift would leave it set for half the inputs.
TEST(ZEMBHashEntityHandle, TopBitNeverSet)
{
    std::mt19937_64 random(4711);
    for (int i = 0; i < 10000; ++i) {
        std::uint64_t handle = random();
        ASSERT_EQ(0u, HashEntityHandle(handle) & 0x80000000u) << std::hex << handle;
    }
}

// Reference with plain signed arithmetic in 64 bits, truncated after every
// step: the same two's-complement result without the tricks of the header.
std::int32_t Wrap(std::int64_t x)
{
    std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) & 0xFFFFFFFFu);
    return low <= 0x7FFFFFFFu ? static_cast<std::int32_t>(low)
                              : static_cast<std::int32_t>(low - 0x80000000u) - 0x7FFFFFFF - 1;
}

std::int32_t ShiftArithmetic(std::int32_t x, int n)
{
    // Floor division by 2^n is the arithmetic shift, negative values included.
    std::int64_t divisor = std::int64_t{1} << n;
    std::int64_t q = x / divisor;
    if (x % divisor != 0 && x < 0) {
        --q;
    }
    return Wrap(q);
}

std::int32_t ShiftLeft(std::int32_t x, int n)
{
    return Wrap(static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << n));
}

std::int32_t ReferenceMix(std::int32_t x)
{
    x = Wrap(std::int64_t{x} + ~std::int64_t{ShiftLeft(x, 15)});
    x = x ^ ShiftArithmetic(x, 10);
    x = Wrap(std::int64_t{x} + ShiftLeft(x, 3));
    x = x ^ ShiftArithmetic(x, 6);
    x = Wrap(std::int64_t{x} + ~std::int64_t{ShiftLeft(x, 11)});
    x = x ^ ShiftArithmetic(x, 16);
    return x;
}

TEST(ZEMBMixInt32, MatchesSignedReference)
{
    const std::int32_t fixed[] = {0, 1, -1, 2, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x12345678, -0x12345678};
    for (std::int32_t x : fixed) {
        EXPECT_EQ(ReferenceMix(x), MixInt32(x)) << x;
    }
    std::mt19937 random(17);
    for (int i = 0; i < 10000; ++i) {
        std::int32_t x = Wrap(static_cast<std::int64_t>(random()));
        ASSERT_EQ(ReferenceMix(x), MixInt32(x)) << x;
    }
}

// The probe start splits off the power of two of the capacity; it must equal
// the plain unsigned remainder for every capacity, not only 17 * 2^k.
TEST(ZEMBHashProbeStart, EqualsUnsignedRemainder)
{
    std::mt19937 random(99);
    const std::uint32_t capacities[] = {1, 2, 3, 10, 16, 17, 34, 68, 100, 17u << 20, 17u << 27, 0x7FFFFFFF, 96};
    const std::uint32_t hashes[] = {0, 1, 16, 17, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (std::uint32_t capacity : capacities) {
        for (std::uint32_t hash : hashes) {
            EXPECT_EQ(hash % capacity, ZEMBHashDetail::ProbeStart(hash, capacity)) << hash << " mod " << capacity;
        }
        for (int i = 0; i < 1000; ++i) {
            std::uint32_t hash = random();
            ASSERT_EQ(hash % capacity, ZEMBHashDetail::ProbeStart(hash, capacity)) << hash << " mod " << capacity;
        }
    }
}

TEST(ZEMBHashKeyTraits, DefaultRules)
{
    typedef ZEMBHashKeyTraits<ZEMBIdentifier> Ids;
    ZEMBIdentifier id(0x100000002ull, 1);
    ZEMBIdentifier sameEntity(0x100000002ull, 2);
    EXPECT_TRUE(Ids::Equals(id, sameEntity)) << "the second data word is not identity";
    EXPECT_FALSE(Ids::Equals(id, ZEMBIdentifier(2, 1)));
    EXPECT_EQ(0x09507F26u, Ids::Hash(id));

    typedef ZEMBHashKeyTraits<ZEMBString> Strings;
    EXPECT_TRUE(Strings::Equals(S("Sub\xC3\x84ssembly"), S("sub\xC3\xA4SSEMBLY")));
    EXPECT_EQ(S("Sub\xC3\x84ssembly").hashCode(), Strings::Hash(S("sub\xC3\xA4SSEMBLY")));
    EXPECT_FALSE(Strings::Equals(S("part"), S("parts")));

    typedef ZEMBHashKeyTraits<ZEMBFilePath> Paths;
    ZEMBFilePath upper(S("C:\\Parts\\Bolt.PRT"));
    ZEMBFilePath lower(S("c:\\parts\\bolt.prt"));
    EXPECT_TRUE(Paths::Equals(upper, lower));
    EXPECT_EQ(S("C:\\Parts\\Bolt.PRT").hashCode(), Paths::Hash(lower));
    EXPECT_FALSE(Paths::Equals(upper, ZEMBFilePath(S("C:\\Parts\\Nut.PRT"))));
}

} // namespace
