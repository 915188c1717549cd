/*
 * Checks the 128-bit product and the normalizing shift against fixed rows and, for the product,
 * against random operands as well. The rows pin both multiplications to known values, while the
 * random loop only compares the two with each other, so an error they shared would show in the
 * rows alone.
 */
#include "TK/uint128.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The portable product is what the x86 Windows build runs; here it must agree with the
// compiler's own 128-bit type, and both with a few products known by heart.
TEST(uint128, portable_and_fast_products_agree) {
    struct row {
        std::uint64_t a, b;
        TK::uint128 product;
    };
    const std::uint64_t max = ~std::uint64_t{0};
    const row rows[] = {
        {0, max, {0, 0}},
        {max, max, {max - 1, 1}},
        {std::uint64_t{1} << 63, 2, {1, 0}},
        {0xffffffff, 0xffffffff, {0, 0xfffffffe00000001}},
        {0x123456789abcdef0, 0x0fedcba987654321, {0x0121fa00ad77d742, 0x2236d88fe5618cf0}},
    };
    for (const row& r : rows) {
        for (const TK::uint128 p : {TK::mul_64x64(r.a, r.b), TK::mul_64x64_portable(r.a, r.b)}) {
            EXPECT_EQ(p.hi, r.product.hi) << r.a << " * " << r.b;
            EXPECT_EQ(p.lo, r.product.lo) << r.a << " * " << r.b;
        }
    }
    std::mt19937_64 random(12);
    for (int i = 0; i < 100000; ++i) {
        // Shifting by 0 to 63 random bits spreads the operands over all magnitudes; unshifted
        // values would nearly always fill the high half.
        const std::uint64_t a = random() >> (random() % 64), b = random() >> (random() % 64);
        const TK::uint128 fast = TK::mul_64x64(a, b), portable = TK::mul_64x64_portable(a, b);
        ASSERT_EQ(fast.hi, portable.hi) << a << " * " << b;
        ASSERT_EQ(fast.lo, portable.lo) << a << " * " << b;
    }
}

TEST(uint128, normalize_shifts_the_top_bit_to_127) {
    struct row {
        TK::uint128 in, out;
        int shift;
    };
    // For {1, 0x8000000000000000} the top set bit is bit 64, so the shift is 127 - 64 = 63: it
    // lands in bit 127 and its neighbour in bit 126, giving 0xc000000000000000.
    const row rows[] = {
        {{0, 1}, {std::uint64_t{1} << 63, 0}, 127},
        {{0, 0x8000000000000001}, {0x8000000000000001, 0}, 64},
        {{1, 0x8000000000000000}, {0xc000000000000000, 0}, 63},
        {{0x0000ffff00000000, 0xf000000000000001}, {0xffff00000000f000, 0x0000000000010000}, 16},
        {{0x8000000000000000, 7}, {0x8000000000000000, 7}, 0},
    };
    for (const row& r : rows) {
        TK::uint128 v = r.in;
        EXPECT_EQ(TK::normalize(v), r.shift);
        EXPECT_EQ(v.hi, r.out.hi);
        EXPECT_EQ(v.lo, r.out.lo);
    }
}

} // namespace
