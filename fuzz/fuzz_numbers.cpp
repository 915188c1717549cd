// The number code on arbitrary input: the text up to the first NUL goes to parse_double and
// parse_int, the first 8 bytes (as a double, a 64-bit and a 32-bit integer) to the formatters.
// Besides running sanitizer-clean, every result must keep the promises callers rely on.

#include "TK/float.h"
#include "TK/format.h"

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Aborts by hand rather than through assert, so the checks still run when NDEBUG is defined.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// Accepts the value itself and one representable double to either side; a NaN v fails both
// comparisons. When strtod overflows to infinity the lower bound is the largest finite double, so
// a finite v passes only if it equals that.
bool between_neighbours(double v, double of) {
    const double inf = std::numeric_limits<double>::infinity();
    return v >= std::nextafter(of, -inf) && v <= std::nextafter(of, inf);
}

void parse_text(const std::string& text) {
    const int available = static_cast<int>(text.size());

    // Starts at an impossible value, so a parser that does not set the length fails the range
    // check.
    int length = -1;
    const double v = TK::parse_double(text.c_str(), length);
    check(length >= 0 && length <= available, "parse_double length within the text");
    if (length == 0) {
        // Compares bits because -0.0 == 0 is true: a failure that returned -0.0 would otherwise
        // pass.
        check(std::bit_cast<std::uint64_t>(v) == 0, "parse_double failure gives +0.0");
    } else {
        check(TK::is_finite(v), "parse_double gives finite values");
        // The consumed bytes alone give the same result: nothing after them took part.
        const std::string prefix = text.substr(0, static_cast<std::size_t>(length));
        int again = -1;
        const double w = TK::parse_double(prefix.c_str(), again);
        check(again == length && std::bit_cast<std::uint64_t>(w) == std::bit_cast<std::uint64_t>(v),
              "parse_double reads the consumed prefix alike");
        // Truncating steps and 19 digits move the result by at most one place from the
        // correctly rounded value.
        const double exact = std::strtod(prefix.c_str(), nullptr);
        check(between_neighbours(v, exact) || (v == 0 && exact == 0),
              "parse_double within a place of the correctly rounded value");
    }

    length = -1;
    const std::int32_t i = TK::parse_int(text.c_str(), length);
    check(length >= 0 && length <= available, "parse_int length within the text");
    if (length == 0) {
        check(i == 0, "parse_int failure gives 0");
    } else {
        // The lowest value allowed is -2147483647, so negating a result cannot overflow.
        check(i != std::numeric_limits<std::int32_t>::min(), "parse_int magnitude within range");
        const std::string prefix = text.substr(0, static_cast<std::size_t>(length));
        // The 64-bit parse exposes wraparound: if 4294967297 came back as 1, strtoll would still
        // give the full value and the two would differ.
        check(std::strtoll(prefix.c_str(), nullptr, 10) == i, "parse_int agrees with strtoll");
    }
}

// Reads data[0] to data[8], so the caller must pass at least 9 bytes; the ninth sets both the
// small buffer size and the hex width.
void format_bits(const std::uint8_t* data) {
    std::uint64_t bits;
    std::memcpy(&bits, data, sizeof bits);
    const int small = data[8] % 40; // a buffer size that often does not fit

    const double v = std::bit_cast<double>(bits);
    char full[600], part[600];
    const bool fits = TK::format_double(v, full, 512);
    const bool small_fits = TK::format_double(v, part, small);
    if (!TK::is_finite(v)) {
        check(!TK::format_double(v, part, 256), "no text for infinities and NaNs in 256 bytes");
    } else {
        check(fits, "every finite double fits 512 bytes");
        const int length = static_cast<int>(std::strlen(full));
        // The NUL takes one byte, so a text of 3 characters needs small to be at least 4, and with
        // small at 0 nothing fits.
        check(small_fits == (length < small), "format_double fits exactly when the NUL fits");
        if (small_fits)
            check(std::strcmp(part, full) == 0, "the same text whatever the size");
        int consumed = -1;
        const double back = TK::parse_double(full, consumed);
        check(consumed == length, "parse_double reads the whole text");
        check(between_neighbours(back, v), "the text reads back between the neighbours");
        // strtod judges the text on its own; matching errors in format_double and parse_double
        // could cancel out in the round trip above.
        check(between_neighbours(std::strtod(full, nullptr), v),
              "the text lies between the neighbours");
    }

    char text[32], expected[32];
    const auto u = bits;
    std::snprintf(expected, sizeof expected, "%" PRIu64, u);
    check(TK::format_uint64(u, text, small) == (std::strlen(expected) < std::size_t(small)),
          "format_uint64 fits exactly when the NUL fits");
    check(std::strcmp(TK::uint64_text(text, u), expected) == 0, "uint64_text");

    const auto i = static_cast<std::int32_t>(bits);
    std::snprintf(expected, sizeof expected, "%" PRId32, i);
    check(TK::format_int(i, text, small) == (std::strlen(expected) < std::size_t(small)),
          "format_int fits exactly when the NUL fits");
    check(std::strcmp(TK::int_text(text, i), expected) == 0, "int_text");

    const auto h = static_cast<std::uint32_t>(bits >> 32);
    const int width = 1 + data[8] % 8;
    std::snprintf(expected, sizeof expected, "%0*" PRIx32, width, h);
    const bool hex_fits = TK::format_hex(text, h, width);
    // printf pads to the width but never cuts: with width 2, 0xf gives 0f and fits, while 0x1ff
    // gives 1ff, three digits, and format_hex must refuse it.
    check(hex_fits == (std::strlen(expected) == std::size_t(width)), "format_hex fits");
    if (hex_fits)
        check(std::strcmp(text, expected) == 0, "format_hex digits");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The raw input has no terminator; std::string adds one, and going through c_str() cuts the
    // text at the first NUL, so text.size() in parse_text equals what the C-string parsers can
    // see.
    parse_text(std::string(reinterpret_cast<const char*>(data), size).c_str());
    if (size >= 9)
        format_bits(data);
    return 0;
}
