// Hash functions and key rules of the library's hash tables (ZEMBHashSet,
// ZEMBHashMap). MixInt32 and HashEntityHandle are public so that plug-in
// authors can hash entity handles the way the tables do; ZEMBHashKeyTraits
// gives each key type its default hash and equality, used whenever a table's
// function pointers are null. The probing helpers below are shared by both
// table templates.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define ZEMB_HASH_SSE2 1
#endif

#include "ZEMBFilePath.h"
#include "ZEMBIdentifier.h"
#include "ZEMBString.h"

namespace ZEMBHashDetail
{

// Two's-complement reading of the bits, without relying on the
// implementation-defined narrowing conversion; compiles to nothing.
inline std::int32_t ToSigned(std::uint32_t u)
{
    return u <= 0x7FFFFFFFu ? static_cast<std::int32_t>(u)
                            : static_cast<std::int32_t>(u - 0x80000000u) - 0x7FFFFFFF - 1;
}

// The hash needs a right shift that copies the sign bit. Where the compiler's
// signed shift is arithmetic (all of ours), it is a single instruction; the
// fallback gives the same bits anywhere else.
inline std::uint32_t ShiftRightArithmetic(std::uint32_t x, int n)
{
    if constexpr ((-1 >> 1) == -1) {
        return static_cast<std::uint32_t>(ToSigned(x) >> n);
    } else {
        std::uint32_t sign = 0u - (x >> 31);
        return ((x ^ sign) >> n) ^ sign;
    }
}

// Steps 2 to 6 of the mix, shared with HashEntityHandle. Unsigned arithmetic
// wraps exactly like the two's-complement signed arithmetic of the mix.
inline std::uint32_t MixTail(std::uint32_t x)
{
    x ^= ShiftRightArithmetic(x, 10);
    x += x << 3;
    x ^= ShiftRightArithmetic(x, 6);
    x += ~(x << 11);
    x ^= ShiftRightArithmetic(x, 16);
    return x;
}

inline std::uint32_t Mix(std::uint32_t x)
{
    x += ~(x << 15);
    return MixTail(x);
}

} // namespace ZEMBHashDetail

// Thomas Wang's 32-bit integer mix, with arithmetic right shifts.
inline std::int32_t MixInt32(std::int32_t x)
{
    return ZEMBHashDetail::ToSigned(ZEMBHashDetail::Mix(static_cast<std::uint32_t>(x)));
}

// Hash of a 64-bit entity handle: both halves mixed, then combined and mixed
// again. The result never has its top bit set. The counted-parts set hashes
// every part entity it sees, so the two independent half mixes run side by
// side in the lanes of one vector register where the processor has them
// (SSE2 shifts are per lane and arithmetic, exactly the mix's); the bits are
// the same either way.
inline std::uint32_t HashEntityHandle(std::uint64_t handle)
{
#if defined(ZEMB_HASH_SSE2)
    const __m128i ones = _mm_set1_epi32(-1);
    __m128i x = _mm_cvtsi64_si128(static_cast<long long>(handle));
    x = _mm_add_epi32(x, _mm_xor_si128(_mm_slli_epi32(x, 15), ones));
    x = _mm_xor_si128(x, _mm_srai_epi32(x, 10));
    x = _mm_add_epi32(x, _mm_slli_epi32(x, 3));
    x = _mm_xor_si128(x, _mm_srai_epi32(x, 6));
    x = _mm_add_epi32(x, _mm_xor_si128(_mm_slli_epi32(x, 11), ones));
    x = _mm_xor_si128(x, _mm_srai_epi32(x, 16));
    std::uint32_t a = static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
    std::uint32_t b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(x, 1)));
#else
    std::uint32_t a = ZEMBHashDetail::Mix(static_cast<std::uint32_t>(handle));
    std::uint32_t b = ZEMBHashDetail::Mix(static_cast<std::uint32_t>(handle >> 32));
#endif
    return ZEMBHashDetail::MixTail(a + ~(b << 15));
}

// Default hash and equality of a key type. Equality takes the probe key
// first and the stored key second, as the tables call it.
template <typename K>
struct ZEMBHashKeyTraits;

// Entity handles: the counted-parts set of the default exporter.
template <>
struct ZEMBHashKeyTraits<std::uint64_t> {
    static std::uint32_t Hash(const std::uint64_t& key) { return HashEntityHandle(key); }
    static bool Equals(const std::uint64_t& probe, const std::uint64_t& stored) { return probe == stored; }
};

// Identifiers are one entity when their handles are: the definition-name map.
template <>
struct ZEMBHashKeyTraits<ZEMBIdentifier> {
    static std::uint32_t Hash(const ZEMBIdentifier& key) { return HashEntityHandle(key.GetEntityHandle()); }
    static bool Equals(const ZEMBIdentifier& probe, const ZEMBIdentifier& stored)
    {
        return probe.GetEntityHandle() == stored.GetEntityHandle();
    }
};

// Paths ignoring letter case, as Windows file systems compare them: the
// save-path set of the default importer.
template <>
struct ZEMBHashKeyTraits<ZEMBFilePath> {
    static std::uint32_t Hash(const ZEMBFilePath& key) { return key.GetPath().hashCode(); }
    static bool Equals(const ZEMBFilePath& probe, const ZEMBFilePath& stored)
    {
        return probe.GetPath().compareToIgnoreCase(stored.GetPath()) == 0;
    }
};

// Directory names ignoring letter case: the directory-reader map of the
// component path finder.
template <>
struct ZEMBHashKeyTraits<ZEMBString> {
    static std::uint32_t Hash(const ZEMBString& key) { return key.hashCode(); }
    static bool Equals(const ZEMBString& probe, const ZEMBString& stored)
    {
        return probe.compareToIgnoreCase(stored) == 0;
    }
};

namespace ZEMBHashDetail
{

template <typename K>
using HashFunction = std::uint32_t (*)(const K* key);
template <typename K>
using EqualsFunction = bool (*)(const K* probe, const K* stored);

// Slot count for a requested number of keys: room for them at a load of
// three quarters, plus one.
inline int SlotCount(int requestedSize)
{
    double slots = static_cast<double>(requestedSize) * 1.3333333333333333;
    assert(slots < 2147483647.0 && slots > -2147483648.0 && "requested table size out of range");
    return static_cast<int>(slots) + 1;
}

inline std::uint32_t CountTrailingZeros(std::uint32_t x)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::uint32_t>(__builtin_ctz(x));
#else
    std::uint32_t n = 0;
    while ((x & 1u) == 0) {
        x >>= 1;
        ++n;
    }
    return n;
#endif
}

// hash mod capacity, both unsigned. Tables grow by doubling from 17 slots,
// so the capacity is 17 * 2^k: split off the power of two and the remainder
// by 17 becomes a multiplication instead of a division. Exact for any
// capacity, since hash = high * 2^k + low and high mod odd carries over.
inline std::uint32_t ProbeStart(std::uint32_t hash, std::uint32_t capacity)
{
    std::uint32_t k = CountTrailingZeros(capacity);
    std::uint32_t odd = capacity >> k;
    std::uint32_t high = hash >> k;
    std::uint32_t rest = odd == 17u ? high % 17u : high % odd;
    return (rest << k) | (hash & ((1u << k) - 1u));
}

// Exact hash mod divisor by two multiplications instead of a division, for
// every 32-bit hash and every divisor from 1 to 2^32 - 1 (Lemire, Kaser and
// Kurz, "Faster remainder by direct computation"): with M = ceil(2^64 / d),
// the high 64 bits of (M * hash mod 2^64) * d are hash mod d. A set computes
// it whenever its capacity changes, so its lookups pay no division at all.
class ProbeDivisor
{
public:
    explicit ProbeDivisor(std::uint32_t divisor = 0)
        : m_multiplier(divisor > 1 ? ~std::uint64_t{0} / divisor + 1 : 0), m_divisor(divisor)
    {
    }

    std::uint32_t Divisor() const { return m_divisor; }

    // Meaningless for divisor 0, which no lookup reaches.
    std::uint32_t Remainder(std::uint32_t hash) const
    {
#if defined(__SIZEOF_INT128__)
        __extension__ typedef unsigned __int128 Wide;
        std::uint64_t fraction = m_multiplier * hash;
        return static_cast<std::uint32_t>((static_cast<Wide>(fraction) * m_divisor) >> 64);
#else
        return m_divisor != 0 ? hash % m_divisor : 0;
#endif
    }

private:
    std::uint64_t m_multiplier;
    std::uint32_t m_divisor;
};

template <typename K>
inline std::uint32_t HashOf(const K& key, HashFunction<K> hash)
{
    return hash != nullptr ? hash(&key) : ZEMBHashKeyTraits<K>::Hash(key);
}

// Walks the run of used slots from the key's probe start, wrapping at the
// end. Returns the slot of the equal key (present true) or of the first
// unused slot (present false); -1 only for a table with no unused slot, or
// with no slots at all. Unused slots are never compared.
template <typename K, typename Equal>
inline int ProbeRun(const K* keys, const bool* used, std::uint32_t capacity, std::uint32_t start, const K& key,
                    Equal equal, bool& present)
{
    std::uint32_t i = start;
    for (std::uint32_t left = capacity; left != 0; --left) {
        if (!used[i]) {
            present = false;
            return static_cast<int>(i);
        }
        if (equal(key, keys[i])) {
            present = true;
            return static_cast<int>(i);
        }
        if (++i == capacity) {
            i = 0;
        }
    }
    present = false;
    return -1;
}

// The same walk for entity handles under their default equality. Reading a
// slot's key before knowing the slot is used has no visible effect for plain
// integers, and lets the flag and the key load together: one branch per slot,
// and at most one cache miss's wait per slot instead of two in a row.
inline int ProbeRunHandlesFrom(const std::uint64_t* keys, const bool* used, std::uint32_t capacity, std::uint32_t start,
                               std::uint32_t slotsLeft, std::uint64_t key, bool& present)
{
    std::uint32_t i = start;
    for (std::uint32_t left = slotsLeft; left != 0; --left) {
        // Bitwise, not ||: one branch, both loads issued up front.
        std::uint32_t isUsed = used[i] ? 1u : 0u;
        std::uint32_t stop = (isUsed ^ 1u) | static_cast<std::uint32_t>(keys[i] == key);
        if (stop != 0) {
            present = isUsed != 0;
            return static_cast<int>(i);
        }
        if (++i == capacity) {
            i = 0;
        }
    }
    present = false;
    return -1;
}

// Lookup of an entity handle under the default hash and equality, the hot
// path of the counted-parts set. The run of used slots ends at a data-
// dependent slot, so a loop that branches on every slot mispredicts its exit
// on many lookups, and each misprediction waits for that lookup's cache miss
// before the next lookup can start. With judgeWindow the first four slots
// from the start are judged at once without a branch: one load of their four
// flags, their four keys compared in two vector compares, and the first slot
// that is unused or equal picked by counting zero bits. Only a run of four
// used, unequal slots, or a window that would cross the end of the table,
// takes the slot-by-slot loop, which continues where the window stopped. The
// answer is the loop's answer: a free slot stops the walk before its key (0,
// the default key) can count as equal. The window pays for itself only where
// runs are long (a table more than half full); in a table below half load
// most lookups end at the first slot and the plain loop is cheaper.
inline int ProbeHandlesWindow(const std::uint64_t* keys, const bool* used, std::uint32_t capacity, std::uint32_t start,
                              std::uint64_t key, bool judgeWindow, bool& present)
{
#if defined(ZEMB_HASH_SSE2)
    if (judgeWindow && capacity >= 4 && start <= capacity - 4) {
        std::uint32_t flagWord;
        std::memcpy(&flagWord, used + start, sizeof flagWord);
        const __m128i zero = _mm_setzero_si128();
        __m128i flags = _mm_cvtsi32_si128(static_cast<int>(flagWord));
        // Each flag twice, so that slot j owns bits 2j and 2j + 1 like the
        // two halves of its key below.
        __m128i freeLanes = _mm_cmpeq_epi8(_mm_unpacklo_epi8(flags, flags), zero);
        std::uint32_t freeBits = static_cast<std::uint32_t>(_mm_movemask_epi8(freeLanes)) & 0xFFu;

        const __m128i probe = _mm_set1_epi64x(static_cast<long long>(key));
        const __m128i* slots = reinterpret_cast<const __m128i*>(keys + start);
        __m128i e0 = _mm_cmpeq_epi32(_mm_loadu_si128(slots), probe);
        __m128i e1 = _mm_cmpeq_epi32(_mm_loadu_si128(slots + 1), probe);
        __m128i halves = _mm_packs_epi16(_mm_packs_epi32(e0, e1), zero);
        std::uint32_t halfBits = static_cast<std::uint32_t>(_mm_movemask_epi8(halves));
        // Key j is equal when both of its halves are: bit 2j.
        std::uint32_t equalBits = halfBits & (halfBits >> 1) & 0x55u;

        std::uint32_t stop = freeBits | equalBits;
        if (stop != 0) {
            std::uint32_t bit = CountTrailingZeros(stop);
            present = ((freeBits >> bit) & 1u) == 0;
            return static_cast<int>(start + (bit >> 1));
        }
        std::uint32_t next = start + 4;
        return ProbeRunHandlesFrom(keys, used, capacity, next == capacity ? 0 : next, capacity - 4, key, present);
    }
#endif
    return ProbeRunHandlesFrom(keys, used, capacity, start, capacity, key, present);
}

template <typename K>
inline int Locate(const K* keys, const bool* used, int capacity, const K& key, HashFunction<K> hash,
                  EqualsFunction<K> equals, bool& present)
{
    present = false;
    if (capacity <= 0) {
        return -1;
    }
    std::uint32_t slots = static_cast<std::uint32_t>(capacity);
    std::uint32_t start = ProbeStart(HashOf(key, hash), slots);
    if (equals == nullptr) {
        if constexpr (std::is_same<K, std::uint64_t>::value) {
            return ProbeHandlesWindow(keys, used, slots, start, key, false, present);
        } else {
            return ProbeRun(
                keys, used, slots, start, key,
                [](const K& probe, const K& stored) { return ZEMBHashKeyTraits<K>::Equals(probe, stored); }, present);
        }
    }
    return ProbeRun(
        keys, used, slots, start, key, [equals](const K& probe, const K& stored) { return equals(&probe, &stored); },
        present);
}

} // namespace ZEMBHashDetail
