#pragma once

#include "TK/sanitizer.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Scanning NUL-terminated texts eight bytes at a time. A word read at a text may take up to 7
// bytes past its NUL, which is harmless as long as the read stays in the page that holds the
// text's bytes (the next page could be unmapped): readable() says when it does, and the scans
// take the byte path where it does not. The address sanitizer would report the bytes past the
// NUL, so under it every text is scanned bytewise.
namespace TK::text_words {

using word = std::uint64_t;
constexpr std::size_t word_size = sizeof(word);

constexpr bool enabled = !address_sanitizer;

static_assert(std::endian::native == std::endian::little,
              "a text's first byte is a word's low byte");

constexpr word ones = 0x0101010101010101u;
constexpr word highs = 0x8080808080808080u;

inline bool readable(const char* p) {
    constexpr std::uintptr_t page = 4096; // the smallest page of every target
    return enabled && (reinterpret_cast<std::uintptr_t>(p) & (page - 1)) <= page - word_size;
}

inline word load(const char* p) {
    word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The mark functions set the high bit of the bytes they look for. Only the lowest mark is exact
// (a borrow can mark bytes above it): use the lowest, never the others.
constexpr word zero_bytes(word w) {
    return (w - ones) & ~w & highs;
}
constexpr word bytes_below(word w, unsigned char limit) { // limit 1..128
    return (w - ones * limit) & ~w & highs;
}
constexpr word bytes_equal(word w, unsigned char byte) {
    return zero_bytes(w ^ (ones * byte));
}

// Index of the byte of the lowest mark.
inline int first_marked(word marks) {
    return std::countr_zero(marks) / 8;
}

// strlen, without a library call: texts here are short and the call's set-up is most of the work.
inline std::size_t text_length(const char* text) {
    const char* p = text;
    for (;;) {
        if (readable(p)) {
            if (const word zeros = zero_bytes(load(p)))
                return std::size_t(p - text) + std::size_t(first_marked(zeros));
            p += word_size;
        } else {
            if (*p == '\0')
                return std::size_t(p - text);
            ++p;
        }
    }
}

// strcmp's order (bytes unsigned): negative, 0 or positive. Eight bytes of each at a time while
// both are readable; the first byte that differs, or a's NUL, decides.
inline int compare(const char* a, const char* b) {
    for (;;) {
        if (readable(a) && readable(b)) {
            const word wa = load(a), wb = load(b);
            if (const word stop = (wa ^ wb) | zero_bytes(wa)) {
                const int shift = std::countr_zero(stop) & ~7;
                return int((wa >> shift) & 0xff) - int((wb >> shift) & 0xff);
            }
            a += word_size;
            b += word_size;
        } else {
            const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
            if (x != y || x == 0)
                return int(x) - int(y);
            ++a;
            ++b;
        }
    }
}

} // namespace TK::text_words
