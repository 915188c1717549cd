#pragma once

// Constant tables of the floating-point code (TK/float_powers.cpp says how they were made).

#include <cstdint>

namespace TK::float_powers {

// 10^k = f * 2^e, with 2^63 <= f < 2^64; entry i holds k = 8i - 348.
struct cached_power {
    std::uint64_t f;
    std::int16_t e;
    std::int16_t k;
};
inline constexpr int cached_power_count = 87;
extern const cached_power cached_powers[cached_power_count];

// 5^x = (hi * 2^64 + lo) * 2^e, with bit 63 of hi set; entry j holds x = j + first_x. The
// range covers every decimal exponent whose result is neither certainly zero nor too large.
struct power_of_five {
    std::uint64_t hi;
    std::uint64_t lo;
    std::int16_t e;
};
inline constexpr int first_x = -361;
inline constexpr int power_of_five_count = 670; // x = -361..308
extern const power_of_five powers_of_five[power_of_five_count];

} // namespace TK::float_powers
