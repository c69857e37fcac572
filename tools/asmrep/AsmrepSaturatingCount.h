// Counts of the expanded tree (instances, quantities) grow with the product
// of the uses along a path and pass 64 bits on a diamond of 64 levels. The
// structure reader counts them here and nowhere else, so every command
// holds a count at the largest value the same way and can say so.
#pragma once

#include <cstdint>
#include <limits>

constexpr std::uint64_t kAsmrepMostCount = std::numeric_limits<std::uint64_t>::max();

// a * b + c, held at kAsmrepMostCount instead of wrapping; `saturated` is
// set when it is held (and left as it was otherwise).
inline std::uint64_t AsmrepMultiplyAdd(std::uint64_t c, std::uint64_t a, std::uint64_t b, bool& saturated)
{
    std::uint64_t product = 0;
    std::uint64_t sum = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(c, product, &sum)) {
        saturated = true;
        return kAsmrepMostCount;
    }
    return sum;
}
