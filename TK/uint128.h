#pragma once

// Unsigned 128-bit arithmetic for the number code. The x86 Windows compiler has no 128-bit
// integer type, so values are kept as two halves; where the compiler has one, the product uses it.

#include <bit>
#include <cstdint>

namespace TK {

struct uint128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

// The full product by 32-bit limbs; runs on every target (and is checked against the fast one).
constexpr uint128 mul_64x64_portable(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t al = a & 0xffffffffu, ah = a >> 32;
    const std::uint64_t bl = b & 0xffffffffu, bh = b >> 32;
    const std::uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    const std::uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    return {hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xffffffffu)};
}

inline uint128 mul_64x64(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
    return mul_64x64_portable(a, b);
#endif
}

// Shift counts are 1..63 (callers handle whole-word moves themselves).
constexpr uint128 shift_left(uint128 v, int n) {
    return {(v.hi << n) | (v.lo >> (64 - n)), v.lo << n};
}

// Shifts v left until bit 127 is set (v must not be 0); returns the shift.
constexpr int normalize(uint128& v) {
    int shift = 0;
    if (v.hi == 0) {
        v = {v.lo, 0};
        shift = 64;
    }
    const int n = std::countl_zero(v.hi);
    if (n != 0)
        v = shift_left(v, n);
    return shift + n;
}

} // namespace TK
