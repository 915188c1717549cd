#include "TK/float.h"

#include "TK/ouch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using std::uint64_t;

double from_bits(uint64_t bits) {
    return std::bit_cast<double>(bits);
}
uint64_t bits_of(double v) {
    return std::bit_cast<uint64_t>(v);
}

std::string formatted(double v, int size = 256) {
    char buffer[600];
    return TK::format_double(v, buffer, size) ? buffer : "false";
}

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(format_double, table) {
    struct row {
        double value;
        std::string text;
        int size = 256;
    };
    const row rows[] = {
        {0.1, "0.1"},
        {100, "100"},
        {-1.5, "-1.5"},
        {123.45, "123.45"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {1e23, "99999999999999990000000"},
        {0x1p63, "9223372036854776000"},
        {0x1p53, "9007199254740992"},
        {-0.0, "0"},
        {0.0, "0", 2},
        {0.0, "false", 1},
        // Digits are cut, never rounded: neither shortest nor closest.
        {0.1 + 0.2, "0.30000000000000007"},
        // The integral loop stops only strictly below delta: one digit more than needed.
        {9.2359, "9.23590"},
        {-9.2359, "-9.23590"},
        // A power of two whose text reads back as its lower neighbour.
        {0x1p-90, "0.000000000000000000000000000807793566946316"},
        {1e254, "1" + std::string(254, '0')},
        {1e255, "false"},
        {1e-253, "0." + std::string(252, '0') + "1"},
        {1e-254, "false"},
        {5e-324, "false"},
        {5e-324, "0." + std::string(323, '0') + "7", 600},
        {DBL_MAX, "false"},
        {DBL_MAX, "17976931348623158" + std::string(292, '0'), 600},
        {inf, "false"},
        {-inf, "false"},
        {nan, "false"},
        {-1.5, "false", 4},
        {-1.5, "-1.5", 5},
    };
    for (const row& r : rows)
        EXPECT_EQ(formatted(r.value, r.size), r.text) << r.value << " in " << r.size;
}

std::jmp_buf escape;
bool ouch_called = false;

[[noreturn]] void recording_hook(const wchar_t*, int) {
    ouch_called = true;
    std::longjmp(escape, 1);
}

// Formats with the recording hook in place; false when an assertion fired.
bool formats_without_ouch(double v, char* text, int size, bool& fit) {
    ouch_called = false;
    fit = false;
    if (setjmp(escape) == 0)
        fit = TK::format_double(v, text, size);
    return !ouch_called;
}

// Every exponent (and for subnormals every significand length): no assertion fires, finite
// values fit 512 bytes as plain positional text that reads back between the neighbours.
TEST(format_double, every_exponent_formats_and_reads_back_between_the_neighbours) {
    const TK::ouch_hook before = TK::set_ouch_hook(recording_hook);
    std::mt19937_64 random(1);
    for (uint64_t biased = 0; biased < 2048; ++biased) {
        for (int variant = 0; variant < 60; ++variant) {
            uint64_t fraction = variant < 53 ? (uint64_t{1} << variant) - 1 : random() >> 12;
            uint64_t bits = biased << 52 | (fraction & ((uint64_t{1} << 52) - 1));
            if (variant % 2)
                bits |= uint64_t{1} << 63;
            const double v = from_bits(bits);
            char text[600];
            bool fit = false;
            ASSERT_TRUE(formats_without_ouch(v, text, 512, fit)) << std::hex << bits;
            if (!TK::is_finite(v)) {
                EXPECT_FALSE(TK::format_double(v, text, 256));
                continue;
            }
            ASSERT_TRUE(fit) << std::hex << bits;
            const auto length = static_cast<int>(std::strlen(text));
            const char* digits = text + (text[0] == '-');
            ASSERT_EQ(std::strspn(digits, "0123456789."), std::strlen(digits)) << text;
            ASSERT_LE(std::count(digits, digits + std::strlen(digits), '.'), 1) << text;
            ASSERT_TRUE(digits[0] != '0' || digits[1] == '.' || digits[1] == '\0') << text;

            const double below = std::nextafter(v, -inf), above = std::nextafter(v, inf);
            double exact = 0;
            ASSERT_EQ(std::from_chars(text, text + length, exact).ptr, text + length);
            EXPECT_TRUE(exact >= below && exact <= above) << text;
            int consumed = 0;
            const double own = TK::parse_double(text, consumed);
            EXPECT_EQ(consumed, length) << text;
            EXPECT_TRUE(own >= below && own <= above) << text;

            EXPECT_FALSE(TK::format_double(v, text, length)) << "needs room for the NUL";
        }
    }
    TK::set_ouch_hook(before);
}

TEST(parse_double, table) {
    struct row {
        const char* text;
        double value;
        int length;
    };
    const row rows[] = {
        {"1.5", 1.5, 3},
        {"  -0.25e1", -2.5, 9},
        {"\t\n\f\r 1", 1, 6},
        {"\v1", 0, 0},
        {"+7", 7, 2},
        {"1e", 1, 2},
        {"1E+", 1, 3},
        {"1.e5", 1e5, 4},
        {"1e5x", 1e5, 3},
        {".5", 0.5, 2},
        {".", 0, 0},
        {"-.", 0, 0},
        {".e1", 0, 0},
        {"", 0, 0},
        {"+", 0, 0},
        {"x", 0, 0},
        {"0x10", 0, 1},
        {"00000.00001", 1e-5, 11},
        {"101.25", 101.25, 6},
        {"0.1", 0.1, 3},
        {"0.2", 0.2, 3},
        {"0.3", 0.3, 3},
        {"1e400", 0, 0},
        {"1.8e308", 0, 0},
        {"1.7976931348623158e308", DBL_MAX, 22},
        {"1.7976931348623159e308", 0, 0},
        {"1e-400", 0, 6},
        {"-1e-400", -0.0, 7},
        {"-0", 0, 2}, // a zero significand is +0.0 whatever the sign
        {"0e999", 0, 5},
        {"0e214748354", 0, 0},
        {"1e214748353", 0, 0},
        {"1e-53687057", 0, 11},
        {"1e-71582764", 0, 0},
        // The 20th digit only scales.
        {"12345678901234567890", 12345678901234567168.0, 20},
        {"0.000001234567890123456789012", 1.2345678901234567e-06, 29},
        // Not correctly rounded: the truncating steps and ties away from zero.
        {"1e23", 100000000000000008388608.0, 4},
        {"9007199254740993", 9007199254740994.0, 16},
        {"4503599627370496.5", 4503599627370497.0, 18},
        {"2251799813685248.25", 2251799813685248.5, 19},
        // Underflow truncates.
        {"2.5e-324", 0, 8},
        {"4.9e-324", 0, 8},
        {"1e-323", 0x1p-1073, 6}, // 2.02 units of the last place
    };
    for (const row& r : rows) {
        int length = -1;
        const double v = TK::parse_double(r.text, length);
        EXPECT_EQ(bits_of(v), bits_of(r.value)) << '"' << r.text << "\" gave " << v;
        EXPECT_EQ(length, r.length) << '"' << r.text << '"';
    }
}

#ifdef __SIZEOF_INT128__
// The conversion of M * 10^x exactly as its steps read, one at a time, on the compiler's
// 128-bit type: parse_double must agree with it bit for bit, however it gets there.
using u128 = unsigned __int128;
constexpr int limit = 214748353;

bool stepwise(uint64_t m, int x, bool negative, double& result) {
    if (m == 0) {
        result = 0.0;
        return true;
    }
    u128 acc = m;
    long d = x;
    auto normalise = [&] {
        while (!(acc >> 127)) {
            acc <<= 1;
            --d;
        }
    };
    for (int i = 0; i < x; ++i) {
        acc *= 5;
        while (acc >> 125) {
            acc >>= 1;
            ++d;
        }
        if (d > limit)
            return false;
    }
    for (int i = 0; i < -x; ++i) {
        normalise();
        if (d < -limit)
            return false;
        const auto h = static_cast<uint64_t>(acc >> 64), l = static_cast<uint64_t>(acc);
        const uint64_t u = h / 5, r = h - 5 * u, v = ((r << 61) + (l >> 3)) / 5;
        acc = static_cast<u128>(u + (v >> 61)) << 64 | (v << 3);
    }
    normalise();
    uint64_t t = static_cast<uint64_t>(acc >> 64) + 1024;
    if (t < 1024) {
        t = t >> 1 | uint64_t{1} << 63;
        ++d;
    }
    uint64_t mantissa = t >> 11;
    long e2 = d + 75;
    if (e2 > 971)
        return false;
    if (e2 < -1074) {
        mantissa = -1074 - e2 > 52 ? 0 : mantissa >> (-1074 - e2);
        e2 = -1075;
    }
    result = from_bits(uint64_t{negative} << 63 | static_cast<uint64_t>(e2 + 1075) << 52 |
                       (mantissa & ((uint64_t{1} << 52) - 1)));
    return true;
}

void expect_stepwise(uint64_t m, int x) {
    const std::string text = std::to_string(m) + "e" + std::to_string(x);
    double expected = 0;
    const bool ok = stepwise(m, x, false, expected);
    int length = 0;
    const double v = TK::parse_double(text.c_str(), length);
    ASSERT_EQ(length, ok ? static_cast<int>(text.size()) : 0) << text;
    ASSERT_EQ(bits_of(v), bits_of(ok ? expected : 0.0)) << text;
}

TEST(parse_double, agrees_with_the_steps_on_random_significands_and_exponents) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 19);
        const uint64_t m =
            random() % 10000000000000000000u / static_cast<uint64_t>(std::pow(10.0, 19 - digits));
        expect_stepwise(m, static_cast<int>(random() % 760) - 420);
    }
}

// Values the shortcuts cannot settle alone: decimals that are exactly doubles or exactly
// half-way between two, and products that just do or do not reach 2^125.
TEST(parse_double, agrees_with_the_steps_on_exact_and_half_way_values) {
    std::mt19937_64 random(12);
    uint64_t five = 1;
    for (int j = 0; j < 28; ++j, five *= 5) {
        for (int i = 0; i < 300; ++i) {
            const uint64_t k = random() % (9999999999999999999u / five) + 1;
            expect_stepwise(k * five, -j);           // k * 2^-j, a short dyadic value
            expect_stepwise((k | 1) >> (i % 40), j); // exact products
        }
    }
    // M * 5^27 just below and above 2^125, where the first truncating step comes in.
    const auto edge = static_cast<uint64_t>((static_cast<u128>(1) << 125) / (five / 5));
    for (uint64_t m = edge - 300; m < edge + 300; ++m)
        expect_stepwise(m, 27);
    for (int i = 0; i < 20000; ++i) {
        // Half-way between neighbours in 2^50..2^53: exact in 19 digits after scaling by 1000.
        const double v = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52,
                                    50 + static_cast<int>(random() % 3));
        const double half = (std::nextafter(v, inf) - v) / 2;
        expect_stepwise((static_cast<uint64_t>(v * 8) + static_cast<uint64_t>(half * 8)) * 125, -3);
    }
}

// Short decimals (below 2^53, up to 17 fraction digits) as close as they come to half-way
// points between doubles, where a rounding shortcut would first part from the steps.
TEST(parse_double, agrees_with_the_steps_next_to_half_way_values_of_short_decimals) {
    std::mt19937_64 random(13);
    for (int n = 1; n <= 17; ++n) {
        const long double scale = std::pow(10.0L, n);
        for (int i = 0; i < 2000; ++i) {
            // A double whose half-way point above it, times 10^n, stays below 2^53.
            const int top = static_cast<int>(std::floor(std::log2(0x1p53L / scale))) - 1;
            const double v = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52,
                                        top - static_cast<int>(random() % 40));
            const long double half = (static_cast<long double>(v) + std::nextafter(v, inf)) / 2;
            const auto m = static_cast<uint64_t>(std::llround(half * scale));
            for (uint64_t near = m - 2; near <= m + 2; ++near)
                expect_stepwise(near, -n);
        }
    }
}

// Between 10^-53687057 and 10^-71582764 the result is zero or a failure depending on where the
// exponent drops below its limit. Find the switch-over by taking all the steps.
TEST(parse_double, the_far_underflow_fails_exactly_where_the_exponent_leaves_its_range) {
    for (const uint64_t m : {uint64_t{1}, uint64_t{9999999999999999999u}}) {
        u128 acc = m;
        long shifts = 0;
        long n = 0;
        // After the n-th normalisation the exponent is -n - shifts; the n that first puts it
        // below -limit is the first failing exponent.
        while (true) {
            ++n;
            while (!(acc >> 127)) {
                acc <<= 1;
                ++shifts;
            }
            if (-n - shifts < -limit)
                break;
            const auto h = static_cast<uint64_t>(acc >> 64), l = static_cast<uint64_t>(acc);
            const uint64_t u = h / 5, r = h - 5 * u, v = ((r << 61) + (l >> 3)) / 5;
            acc = static_cast<u128>(u + (v >> 61)) << 64 | (v << 3);
        }
        for (const long x : {-n + 1, -n}) {
            const std::string text = std::to_string(m) + "e" + std::to_string(x);
            int length = -1;
            const double v = TK::parse_double(text.c_str(), length);
            EXPECT_EQ(bits_of(v), 0u) << text;
            EXPECT_EQ(length, x == -n ? 0 : static_cast<int>(text.size())) << text;
        }
    }
}
#endif

TEST(is_finite, table) {
    EXPECT_TRUE(TK::is_finite(0.0));
    EXPECT_TRUE(TK::is_finite(-DBL_MAX));
    EXPECT_TRUE(TK::is_finite(5e-324));
    EXPECT_FALSE(TK::is_finite(inf));
    EXPECT_FALSE(TK::is_finite(-inf));
    EXPECT_FALSE(TK::is_finite(nan));
    EXPECT_FALSE(TK::is_finite(from_bits(0xfff0000000000001)));
}

} // namespace
