#pragma once

// Decimal digit helpers shared by the integer and floating-point formatters.

#include <bit>
#include <cstdint>
#include <cstring>

namespace TK::digits {

inline constexpr std::uint64_t pow10[20] = {1u,
                                            10u,
                                            100u,
                                            1000u,
                                            10000u,
                                            100000u,
                                            1000000u,
                                            10000000u,
                                            100000000u,
                                            1000000000u,
                                            10000000000u,
                                            100000000000u,
                                            1000000000000u,
                                            10000000000000u,
                                            100000000000000u,
                                            1000000000000000u,
                                            10000000000000000u,
                                            100000000000000000u,
                                            1000000000000000000u,
                                            10000000000000000000u};

// "00" "01" ... "99": two digits per division halves the divisions.
struct pair_table {
    char text[200];
    constexpr pair_table() : text{} {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr pair_table pairs;

// Number of decimal digits of v (1 for 0): the bit length estimates log10, one compare corrects.
// (v | 1 makes 0 count as one digit; it changes no other count, the powers above 1 being even.)
template <typename U>
constexpr int length(U v) {
    const U w = v | 1;
    const int t = ((static_cast<int>(sizeof(U)) * 8 - std::countl_zero(w)) * 1233) >> 12;
    return t + 1 - (w < pow10[t]);
}

// Writes the digits of v so that they end just before `end`.
template <typename U>
inline void write_backwards(char* end, U v) {
    while (v >= 100) {
        const U q = v / 100;
        end -= 2;
        std::memcpy(end, pairs.text + 2 * (v - q * 100), 2);
        v = q;
    }
    if (v >= 10) {
        std::memcpy(end - 2, pairs.text + 2 * v, 2);
    } else {
        end[-1] = static_cast<char>('0' + v);
    }
}

// Exactly eight digits of v (< 10^8), leading zeros included.
inline void write_8(char* p, std::uint32_t v) {
    const std::uint32_t high = v / 10000, low = v - high * 10000;
    std::memcpy(p, pairs.text + 2 * (high / 100), 2);
    std::memcpy(p + 2, pairs.text + 2 * (high % 100), 2);
    std::memcpy(p + 4, pairs.text + 2 * (low / 100), 2);
    std::memcpy(p + 6, pairs.text + 2 * (low % 100), 2);
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The parsers' common start: blanks (not vertical tab), then an optional sign. Returns whether
// the sign was '-'.
inline bool skip_blanks_and_sign(const char*& p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r')
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    return negative;
}

} // namespace TK::digits
