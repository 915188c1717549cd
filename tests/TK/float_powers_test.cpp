/*
 * Recomputes two tables of floating-point powers with exact integer arithmetic and compares every
 * entry bit for bit. normalize builds the power in a big, takes its leading bits and rounds them
 * to nearest; word then cuts those bits into the 64-bit pieces the tables store. Negative powers
 * come from dividing a large power of two, with the remainders remembered for the rounding.
 */
#include "TK/float_powers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Just enough of a big unsigned integer (32-bit limbs, least significant first) to recompute
// the tables exactly.
struct big {
    std::vector<std::uint32_t> limbs;

    // For n = 70 this makes three limbs, the top one 1 << 6.
    static big power_of_two(int n) {
        big b;
        b.limbs.assign(static_cast<std::size_t>(n / 32 + 1), 0);
        b.limbs.back() = std::uint32_t{1} << (n % 32);
        return b;
    }
    void multiply(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            // Cannot overflow: the largest product plus the largest carry is still below 2^64.
            carry += std::uint64_t{limb} * m;
            limb = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry)
            limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    // Returns whether the division left a remainder.
    bool divide(std::uint32_t d) {
        std::uint64_t rest = 0;
        for (auto i = limbs.size(); i-- > 0;) {
            // `rest` is below d before each step, so the quotient fits one limb.
            rest = (rest << 32) | limbs[i];
            limbs[i] = static_cast<std::uint32_t>(rest / d);
            rest %= d;
        }
        // bit_length counts from the top limb and needs it to be nonzero.
        while (!limbs.empty() && limbs.back() == 0)
            limbs.pop_back();
        return rest != 0;
    }
    int bit_length() const {
        if (limbs.empty() || limbs.back() == 0)
            return 0;
        int n = static_cast<int>(limbs.size()) * 32;
        for (std::uint32_t top = limbs.back(); !(top & 0x80000000u); top <<= 1)
            --n;
        return n;
    }
    bool bit(int i) const { return limbs[static_cast<std::size_t>(i / 32)] >> (i % 32) & 1; }
};

// base^power = (f as `bits` bits, most significant first) * 2^e, f rounded to nearest.
struct normalized {
    std::vector<bool> f; // most significant bit first
    int e;
};

normalized normalize(std::uint32_t base, int power, int bits) {
    big value;
    int scale = 0; // value = base^power * 2^scale, truncated, with `inexact` telling the rest
    bool inexact = false;
    if (power >= 0) {
        value.limbs = {1};
        for (int i = 0; i < power; ++i)
            value.multiply(base);
    } else {
        // For 10^-3 in 64 bits the scale is 64 + 8 + 12 = 84, and 2^84 / 1000 still has 75 bits.
        scale = bits + 8 + 4 * -power; // base <= 10 < 2^4: enough bits survive the divisions
        value = big::power_of_two(scale);
        for (int i = 0; i < -power; ++i)
            inexact |= value.divide(base);
    }
    const int length = value.bit_length();
    if (power < 0) {
        EXPECT_GT(length, bits) << "too few bits kept for " << base << "^" << power;
    }
    // For 10^0 in 64 bits the length is 1 and e is -63: a leading one followed by 63 zeros, times
    // 2^-63.
    normalized n{{}, length - bits - scale};
    std::vector<bool> f;
    // Values shorter than `bits` are padded with zeros on the right, hence the test for negative
    // i.
    for (int i = length - 1; i >= length - bits; --i)
        f.push_back(i >= 0 && value.bit(i));
    const int below = length - bits - 1; // first dropped bit
    bool round_up = false;
    if (below >= 0 && value.bit(below)) {
        bool rest = inexact;
        for (int i = 0; i < below && !rest; ++i)
            rest = value.bit(i);
        // An exact half would need a tie rule, so the test insists that none occurs.
        EXPECT_TRUE(rest) << "tie at " << base << "^" << power;
        round_up = true;
    }
    if (round_up) {
        // Adds one to the last bit: trailing ones turn to zeros until a zero takes the carry, 0111
        // becoming 1000.
        int i = bits - 1;
        for (; i >= 0 && f[static_cast<std::size_t>(i)]; --i)
            f[static_cast<std::size_t>(i)] = false;
        if (i < 0) { // carried out: 100...0 one bit higher
            f[0] = true;
            ++n.e;
        } else {
            f[static_cast<std::size_t>(i)] = true;
        }
    }
    n.f = f;
    return n;
}

// `n` must hold at least (index + 1) * 64 bits; index 0 is the most significant word.
std::uint64_t word(const normalized& n, int index) {
    std::uint64_t w = 0;
    for (int i = 0; i < 64; ++i)
        w = (w << 1) | n.f[static_cast<std::size_t>(index * 64 + i)];
    return w;
}

TEST(float_powers, cached_powers_of_ten_are_rounded_to_nearest) {
    for (int i = 0; i < TK::float_powers::cached_power_count; ++i) {
        const auto& entry = TK::float_powers::cached_powers[i];
        // The table steps by eight decades from 10^-348, so entry 44 is 10^4.
        const int k = 8 * i - 348;
        const normalized n = normalize(10, k, 64);
        EXPECT_EQ(entry.k, k);
        EXPECT_EQ(entry.f, word(n, 0)) << "10^" << k;
        EXPECT_EQ(entry.e, n.e) << "10^" << k;
    }
}

TEST(float_powers, powers_of_five_are_rounded_to_nearest) {
    for (int j = 0; j < TK::float_powers::power_of_five_count; ++j) {
        const auto& entry = TK::float_powers::powers_of_five[j];
        const int power = j + TK::float_powers::first_x;
        // The exponent belongs to the whole 128-bit significand: the power is (hi * 2^64 + lo) *
        // 2^e, up to rounding.
        const normalized n = normalize(5, power, 128);
        EXPECT_EQ(entry.hi, word(n, 0)) << "5^" << power;
        EXPECT_EQ(entry.lo, word(n, 1)) << "5^" << power;
        EXPECT_EQ(entry.e, n.e) << "5^" << power;
    }
}

} // namespace
