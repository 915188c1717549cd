#include "TK/float.h"

#include "TK/digits.h"
#include "TK/float_powers.h"
#include "TK/ouch.h"
#include "TK/uint128.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace TK {
namespace {

// Where the shortest-digits search reports a broken invariant: "OUCH at TK/float:<site>". Hosts
// match these texts byte for byte, so the numbers are fixed names, not line numbers.
constexpr const wchar_t* report_source = L"TK/float";
enum site : int {
    zero_significand = 514,
    power_out_of_table = 938,
    exponents_differ = 540,
    empty_interval = 542
};

using std::uint64_t;

// ---------------------------------------------------------------- formatting

// A significand with a binary exponent: f * 2^e.
struct diy {
    uint64_t f;
    int e;
};

// The upper half of the 128-bit product, its lower half rounded.
diy multiply(diy a, diy b) {
    const uint128 p = mul_64x64(a.f, b.f);
    return {p.hi + (p.lo >> 63), a.e + b.e + 64};
}

struct decimal {
    // Ten integral places (leading zeros included) and the fractional digits after them, which
    // end within s <= 59 at worst, written in blocks of 8.
    char places[88];
    int first; // the first digit's index in places
    int count;
    int exponent; // the first digit stands for units of 10^exponent
    const char* digits() const { return places + first; }
};

// ceil(n * 0.30102999566398114) as the double product gives it, in fixed point (2^32 times
// log10(2), rounded down). The product is never a whole number except at 0.
constexpr int ceil_log10_pow2(int n) {
    return static_cast<int>(-((std::int64_t{-n} * 1292913986) >> 32));
}

constexpr bool ceil_log10_pow2_matches_double() {
    // Every exponent the normalised boundary can have, with room to spare.
    for (int e = -1200; e <= 1100; ++e) {
        const int n = 4 - (e + 64);
        const double estimate = n * 0.30102999566398114;
        int k = static_cast<int>(estimate);
        if (k < estimate)
            ++k;
        if (k != ceil_log10_pow2(n))
            return false;
    }
    return true;
}
static_assert(ceil_log10_pow2_matches_double());

// The digit generation stops after the first digit whose remainder is small enough: given the
// `length` digits of `block`, it takes the first count j >= 1 after which
// block mod 10^(length - j) <= threshold. Those remainders only shrink as j grows, so j is one
// more than the number of them above the threshold; counting them takes no branch per digit,
// whose outcome would be as random as the digits.
template <std::size_t... m>
int taken_of(std::uint32_t block, int length, uint64_t threshold, std::index_sequence<m...>) {
    // Term m: the remainder after length - (m + 1) digits.
    return 1 + ((int(m) + 1 < length &&
                 block % static_cast<std::uint32_t>(digits::pow10[m + 1]) > threshold) +
                ...);
}

// For the integral digits (1 to 10 of them) and for a block of 8 fractional ones.
int taken_of_integral(std::uint32_t p1, int length, uint64_t threshold) {
    return taken_of(p1, length, threshold, std::make_index_sequence<9>());
}
int taken_of_block(std::uint32_t block, uint64_t threshold) {
    return taken_of(block, 8, threshold, std::make_index_sequence<7>());
}

// Digits of the upper boundary, cut as soon as the rest is below delta (no rounding of the
// last digit: the text stays between the boundaries but is not always the closest one).
void generate(uint64_t bits, decimal& out) {
    int biased = static_cast<int>(bits >> 52 & 0x7ff);
    uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0)
        biased = 1;
    else
        significand += uint64_t{1} << 52;
    const uint64_t f = significand << 11;
    if (f == 0)
        ouch(report_source, zero_significand);
    // Half an ulp on each side, the same width even where the lower neighbour is closer.
    uint64_t plus = f + (1u << 10), minus = f - (1u << 10);
    const int shift = std::countl_zero(plus);
    plus <<= shift;
    minus <<= shift;
    const int e = static_cast<int>(biased) - 1086 - shift;

    const int index = (ceil_log10_pow2(4 - (e + 64)) + 347) / 8 + 1;
    if (index < 0 || index >= float_powers::cached_power_count)
        ouch(report_source, power_out_of_table);
    const float_powers::cached_power& c = float_powers::cached_powers[index];
    const diy w_plus = multiply({plus, e}, {c.f, c.e});
    const diy w_minus = multiply({minus, e}, {c.f, c.e});
    if (w_plus.e != w_minus.e)
        ouch(report_source, exponents_differ);
    const uint64_t upper = w_plus.f - 1, lower = w_minus.f + 1;
    if (upper < lower)
        ouch(report_source, empty_interval);
    uint64_t delta = upper - lower;

    const int s = -w_plus.e;
    const uint64_t mask = (uint64_t{1} << s) - 1;
    // upper >= 2^62 - 1 (both factors had their top bit set) and s <= 59, so p1 >= 7: the
    // first digit is never 0, and leading zero digits (which can never stop the generation,
    // the rest being all of `upper` then) need no place of their own.
    const auto p1 = static_cast<std::uint32_t>(upper >> s);
    uint64_t p2 = upper & mask;
    int kappa = digits::length(p1);
    // All ten places, so that the writing does not depend on the count (p1 < 2^32 < 10^10).
    std::memcpy(out.places, digits::pairs.text + 2 * (p1 / 100000000), 2);
    digits::write_8(out.places + 2, p1 % 100000000);
    out.first = 10 - kappa;
    if (p2 < delta) {
        // rest * 2^s + p2 < delta, for the rest of p1 after each digit.
        const int taken = taken_of_integral(p1, kappa, (delta - p2 - 1) >> s);
        out.count = taken;
        out.exponent = -c.k + (kappa - taken) + taken - 1;
        return;
    }
    // Otherwise no integral digit stops: the rest only shrinks towards p2.
    int n = kappa;
    kappa = 0;
    // Fractional digits eight at a time: p2 * 10^8 = block * 2^s + rest. The test after the
    // j-th digit, rest_j > delta * 10^j, scaled by 10^(8-j), reads
    // (block mod 10^(8-j)) * 2^s + rest > delta * 10^8, which only becomes false once.
    constexpr std::uint32_t ten_to_8 = 100000000;
    while (true) {
        const uint128 product = mul_64x64(p2, ten_to_8);
        const auto block = static_cast<std::uint32_t>((product.hi << (64 - s)) | (product.lo >> s));
        const uint64_t rest = product.lo & mask;
        const uint128 scaled = mul_64x64(delta, ten_to_8);
        digits::write_8(out.places + out.first + n, block);
        if (scaled.hi == 0 && rest > scaled.lo) {
            n += 8;
            kappa -= 8;
            p2 = rest;
            delta = scaled.lo;
            continue;
        }
        const uint128 gap{scaled.hi - (scaled.lo < rest), scaled.lo - rest};
        const int taken = taken_of_block(block, (gap.hi << (64 - s)) | (gap.lo >> s));
        n += taken;
        kappa -= taken;
        break;
    }
    out.count = n;
    out.exponent = -c.k + kappa + n - 1;
}

// Plain positional layout: no exponent, zeros written out on either side.
int text_length(bool negative, const decimal& d) {
    const int k = d.exponent, n = d.count;
    int length = negative + n;
    if (k < 0)
        length += 1 - k; // "0." and -k-1 zeros
    else if (k + 1 < n)
        length += 1; // the full stop inside the digits
    else
        length += k + 1 - n; // trailing zeros (none when k + 1 == n)
    return length;
}

void lay_out(char* p, bool negative, const decimal& d) {
    const int k = d.exponent, n = d.count;
    // The sign of random values is a coin toss: written either way, kept by the step.
    *p = '-';
    p += negative;
    if (k < 0) {
        *p++ = '0';
        if (k < -1) {
            *p++ = '.';
            std::memset(p, '0', static_cast<std::size_t>(-k - 1));
            p += -k - 1;
        }
    }
    if (k + 1 >= 0 && k + 1 < n) {
        std::memcpy(p, d.digits(), static_cast<std::size_t>(k + 1));
        p += k + 1;
        *p++ = '.';
        std::memcpy(p, d.digits() + (k + 1), static_cast<std::size_t>(n - k - 1));
    } else {
        std::memcpy(p, d.digits(), static_cast<std::size_t>(n));
        p += n;
        if (k >= n)
            std::memset(p, '0', static_cast<std::size_t>(k + 1 - n));
    }
}

// ------------------------------------------------------------------- parsing

constexpr int exponent_limit = 214748353;

// 0..9 for a digit, more for anything else.
constexpr unsigned digit_value(char c) {
    return static_cast<unsigned char>(c) - unsigned{'0'};
}

// Appends up to `room` decimal digits at p to m, advancing p; returns how many. Four at a time
// where they fit, each byte read only once the one before it proved to be a digit (so never
// beyond the NUL).
inline int take_digits(const char*& p, uint64_t& m, int room) {
    int taken = 0;
    for (; taken + 4 <= room; taken += 4, p += 4) {
        const unsigned a = digit_value(p[0]);
        if (a > 9)
            return taken;
        const unsigned b = digit_value(p[1]);
        if (b > 9) {
            m = m * 10 + a;
            p += 1;
            return taken + 1;
        }
        const unsigned c = digit_value(p[2]);
        if (c > 9) {
            m = m * 100 + (a * 10 + b);
            p += 2;
            return taken + 2;
        }
        const unsigned d = digit_value(p[3]);
        if (d > 9) {
            m = m * 1000 + (a * 100 + b * 10 + c);
            p += 3;
            return taken + 3;
        }
        m = m * 10000 + (a * 1000 + b * 100 + c * 10 + d);
    }
    for (unsigned d; taken < room && (d = digit_value(*p)) <= 9; ++taken, ++p)
        m = m * 10 + d;
    return taken;
}

struct small_powers_of_five {
    uint64_t value[28];
    constexpr small_powers_of_five() : value{1} {
        for (int i = 1; i < 28; ++i)
            value[i] = value[i - 1] * 5;
    }
};
constexpr small_powers_of_five pow5;

// Rounds the top 53 bits of a normalised accumulator (upper half h, value (h:..) * 2^d) and
// assembles the double. Only h takes part: ties round up, underflow truncates.
inline bool assemble(uint64_t h, int d, bool negative, double& result) {
    uint64_t t = h + (1u << 10);
    if (t < h) {
        t = (t >> 1) | (uint64_t{1} << 63);
        ++d;
    }
    uint64_t m = t >> 11;
    int e2 = d + 75;
    if (e2 > 971)
        return false;
    if (e2 < -1074) {
        const int shift = -1074 - e2;
        m = shift > 52 ? 0 : m >> shift;
        e2 = -1075;
    }
    const uint64_t bits = (uint64_t{negative} << 63) | (static_cast<uint64_t>(e2 + 1075) << 52) |
                          (m & ((uint64_t{1} << 52) - 1));
    result = std::bit_cast<double>(bits);
    return true;
}

// M * 10^x step by step, every truncation as it falls. The reference for all shortcuts below.
[[gnu::noinline]] bool convert_stepwise(uint64_t m, int x, bool negative, double& result) {
    uint128 acc{0, m};
    int d = x;
    for (int i = 0; i < x; ++i) {
        const uint128 four = shift_left(acc, 2);
        const uint64_t lo = four.lo + acc.lo;
        acc = {four.hi + acc.hi + (lo < acc.lo), lo};
        while (acc.hi >> 61) {
            acc = {acc.hi >> 1, (acc.lo >> 1) | (acc.hi << 63)};
            ++d;
        }
        if (d > exponent_limit)
            return false;
    }
    for (int i = 0; i < -x; ++i) {
        d -= normalize(acc);
        if (d < -exponent_limit)
            return false;
        // Divide by 5 in two 64-bit steps; the lowest three bits take no part.
        const uint64_t u = acc.hi / 5, r = acc.hi - 5 * u;
        const uint64_t v = ((r << 61) + (acc.lo >> 3)) / 5;
        acc = {u + (v >> 61), v << 3};
    }
    d -= normalize(acc);
    return assemble(acc.hi, d, negative, result);
}

// Upper 128 bits of a (bit 127 set) times b (bit 63 set), normalised; adds to `e` the binary
// exponent that makes a * b = result * 2^e (less the dropped bits).
inline uint128 multiply_top(uint128 a, uint64_t b, int& e) {
    const uint128 lo = mul_64x64(a.lo, b), hi = mul_64x64(a.hi, b);
    const uint64_t mid = hi.lo + lo.hi;
    const uint64_t top = hi.hi + (mid < lo.hi);
    if (top >> 63) {
        e += 64;
        return {top, mid};
    }
    e += 63;
    return {(top << 1) | (mid >> 63), (mid << 1) | (lo.lo >> 63)};
}

// Below 10^-361 even 19 digits give less than 2^-1075, so the steps end in a zero -- unless
// the exponent runs out of range on the way. The first normalisation shifts by 64..127 bits,
// every later one by 2 or 3, which settles that for most n = -x. In the band between, the
// exponent after the last normalisation is x - 127 + floor(log2(M) - (n - 1) log2(5)) (the
// truncations move the logarithm by less than 2^-90), taken from double arithmetic (error
// below 1e-7) unless that lies too close to a whole number; only then are the steps taken.
[[gnu::noinline]] bool convert_tiny(uint64_t m, int x, bool negative, double& result) {
    const int n = -x;
    bool fails = n >= 71582764;
    if (n > 53687057 && !fails) {
        const double l = std::log2(static_cast<double>(m)) - (n - 1) * 2.321928094887362;
        const double whole = std::floor(l);
        if (l - whole < 1e-6 || l - whole > 1 - 1e-6)
            return convert_stepwise(m, x, negative, result);
        fails = x - 127 + static_cast<int>(whole) < -exponent_limit;
    }
    if (fails)
        return false;
    result = negative ? -0.0 : 0.0;
    return true;
}

bool convert_closer(uint64_t m, int x, bool negative, double& result);

#if FLT_EVAL_METHOD == 0
// Powers of ten that are doubles exactly, for the division below.
constexpr double exact_pow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
#endif

// Decides the stepwise result without taking the steps where that is certain.
//
// The steps only ever truncate, so their value Y lies a little below the exact M * 10^x: by
// less than 2^-112 relative for |x| <= 361 (at most 361 truncations of at most 10 units in
// 2^122). Y's top 54 bits after normalisation are all that the rounding looks at; an estimate
// of Y settles them when every value within its error bound falls into one 54-bit bucket.
inline bool convert(uint64_t m, int x, bool negative, double& result) {
    if (m == 0) {
        result = 0.0;
        return true;
    }
#if FLT_EVAL_METHOD == 0
    // Short decimals with a few fraction digits (prices): M < 2^53 and 10^-x are doubles, so one
    // division rounds M * 10^x correctly. The steps give the same: their value lies below the
    // exact one by less than 2^-117 relative for -x <= 17, while a half-way point between
    // doubles lies at least 2^-54 * 10^x relative away from M * 10^x (and is never equal to it:
    // 10^x would have to divide M, leaving a double). Only where doubles are evaluated in their
    // own precision (not on the x87 unit, whose double rounding breaks this).
    if (x < 0 && x >= -17 && m < (uint64_t{1} << 53)) {
        const double magnitude = static_cast<double>(m) / exact_pow10[-x];
        result = negative ? -magnitude : magnitude;
        return true;
    }
#endif
    if (x >= 0 && x < 28) {
        // Exact while the product keeps below 2^125: no step shifts a bit out.
        uint128 acc = mul_64x64(m, pow5.value[x]);
        if ((acc.hi >> 61) == 0) {
            const int shift = normalize(acc);
            return assemble(acc.hi, x - shift, negative, result);
        }
    }
    if (x > 308)
        return false; // at least 10^309: beyond the largest double
    if (x < -361)
        return convert_tiny(m, x, negative, result);

    const float_powers::power_of_five& p = float_powers::powers_of_five[x - float_powers::first_x];
    const int z = std::countl_zero(m);
    const uint64_t mn = m << z;

    // First the upper half of 5^x alone: Y lies within (-2^18, +2^65) units of the normalised
    // 128-bit product, so a bucket index (the low ten bits of the upper half) at least 2 away
    // from either end settles it.
    const uint128 quick = mul_64x64(p.hi, mn);
    // Normalised by one place or none, without a branch: which one is as random as the digits.
    const int clear = static_cast<int>(~quick.hi >> 63);
    const uint64_t quick_hi =
        (quick.hi << clear) | ((quick.lo >> 63) & static_cast<uint64_t>(clear));
    int e = p.e + 64 + x - z - clear;
    if ((quick_hi & 0x3ff) - 2 <= 0x3fb)
        return assemble(quick_hi, e, negative, result);
    return convert_closer(m, x, negative, result);
}

// Then all of 5^x (rounded to 128 bits, one truncated product): within 2^-126 of the exact value,
// so only a's 74 lower bits lying within `window` of a bucket boundary leaves the question open;
// then the steps are taken. Rarely needed (an estimate next to a bucket boundary): kept out of the
// common path's frame.
[[gnu::noinline]] bool convert_closer(uint64_t m, int x, bool negative, double& result) {
    const float_powers::power_of_five& p = float_powers::powers_of_five[x - float_powers::first_x];
    const int z = std::countl_zero(m);
    const uint64_t mn = m << z;
    int e = p.e;
    const uint128 a = multiply_top({p.hi, p.lo}, mn, e);
    e += x - z;
    constexpr uint64_t window = uint64_t{1} << 32;
    const uint64_t below = a.hi & 0x3ff;
    if ((below == 0 && a.lo < window) || (below == 0x3ff && a.lo > ~window))
        return convert_stepwise(m, x, negative, result);
    return assemble(a.hi, e, negative, result);
}

} // namespace

bool format_double(double value, char* out, int size) {
    if (value == 0) {
        if (size < 2)
            return false;
        out[0] = '0';
        out[1] = '\0';
        return true;
    }
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    decimal d;
    generate(bits, d);
    const bool negative = bits >> 63;
    const int length = text_length(negative, d);
    if (length < size) {
        lay_out(out, negative, d);
        out[length] = '\0';
        return true;
    }
    // Leave what a writer checking every byte would have left: the part of the text that fit.
    if (size > 0) {
        char full[512]; // the decimal exponent lies within -325..309
        lay_out(full, negative, d);
        std::memcpy(out, full, static_cast<std::size_t>(size));
    }
    return false;
}

double parse_double(const char* text, int& length) {
    length = 0;
    const char* p = text;
    const bool negative = digits::skip_blanks_and_sign(p);
    if (!digits::is_digit(*p) && !(*p == '.' && digits::is_digit(p[1])))
        return 0.0;

    // At most 19 significant digits; later integral digits only scale, later fraction digits
    // are dropped.
    uint64_t m = 0;
    int x = 0;
    while (*p == '0')
        ++p;
    const int taken = take_digits(p, m, 19);
    for (; digits::is_digit(*p); ++p) {
        if (x > exponent_limit)
            return 0.0;
        ++x;
    }
    if (*p == '.') {
        ++p;
        if (m == 0) {
            for (; *p == '0'; ++p) {
                if (x < -exponent_limit)
                    return 0.0;
                --x;
            }
        }
        // Each digit taken steps x down, and fails when it finds x already below the limit.
        const int fraction = take_digits(p, m, 19 - taken);
        if (fraction > 0 && x - (fraction - 1) < -exponent_limit)
            return 0.0;
        x -= fraction;
        while (digits::is_digit(*p))
            ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool exponent_negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        int exponent = 0;
        for (; digits::is_digit(*p); ++p) {
            exponent = exponent * 10 + (*p - '0');
            if (exponent > exponent_limit)
                return 0.0;
        }
        x += exponent_negative ? -exponent : exponent;
    }
    if (x < -exponent_limit || x > exponent_limit)
        return 0.0;
    double result;
    if (!convert(m, x, negative, result))
        return 0.0;
    length = static_cast<int>(p - text);
    return result;
}

bool is_finite(double value) {
    return (std::bit_cast<uint64_t>(value) >> 52 & 0x7ff) != 0x7ff;
}

} // namespace TK
