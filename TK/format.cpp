/*
 * Converts integers to decimal or hexadecimal text in caller buffers and parses decimal text back.
 * Both decimal formatters end in one template that checks the room before writing digits; the
 * signed one writes its minus first. Parsing signals failure by a zero length, because 0 is also a
 * valid value.
 */
#include "TK/format.h"

#include "TK/digits.h"
#include "TK/ouch.h"

namespace TK {

const char number_format_error[] = "<number format error>";

namespace {

template <typename U>
bool put_unsigned(U value, char* out, int size) {
    const int n = digits::length(value);
    if (size < n + 1)
        return false;
    digits::write_backwards(out + n, value);
    out[n] = '\0';
    return true;
}

} // namespace

bool format_int(std::int32_t value, char* out, int size) {
    // The magnitude as unsigned, so that -2147483648 needs no special case.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        if (size < 1)
            return false;
        *out++ = '-';
        --size;
        // Unsigned wrap-around negates: -5 arrives as 4294967291 and becomes 5.
        magnitude = 0u - magnitude;
    }
    return put_unsigned(magnitude, out, size);
}

bool format_uint64(std::uint64_t value, char* out, int size) {
    return put_unsigned(value, out, size);
}

const char* int_text(char (&scratch)[32], std::int32_t value) {
    return format_int(value, scratch, sizeof scratch) ? scratch : number_format_error;
}

const char* uint64_text(char (&scratch)[32], std::uint64_t value) {
    return format_uint64(value, scratch, sizeof scratch) ? scratch : number_format_error;
}

bool format_hex(char* out, std::uint32_t value, int width) {
    if (width < 1 || width > 8)
        ouch(format_site::source, format_site::width_out_of_range);
    // Significant bits rounded up to whole digits: 0x1ff has 9 bits, so (9 + 3) / 4 = 3. Zero
    // needs 0 and fits every width.
    const int needed = (32 - std::countl_zero(value) + 3) / 4;
    if (needed > width)
        return false;
    // Writing all `width` digits from the right pads with zeros by itself.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = "0123456789abcdef"[value & 15];
        value >>= 4;
    }
    out[width] = '\0';
    return true;
}

std::int32_t parse_int(const char* text, int& length) {
    const char* p = text;
    const bool negative = digits::skip_blanks_and_sign(p);
    length = 0;
    if (!digits::is_digit(*p))
        return 0;
    std::uint64_t value = 0;
    do {
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
        // Tested after each digit, so the 64-bit value never exceeds 21474836479 and cannot
        // overflow. `length` is still 0 here, which makes scan_number in the lexer fall back to a
        // real.
        if (value > 2147483647u)
            return 0;
    } while (digits::is_digit(*p));
    length = static_cast<int>(p - text);
    const auto magnitude = static_cast<std::int32_t>(value);
    return negative ? -magnitude : magnitude;
}

} // namespace TK
