#pragma once

#include <cstdint>

namespace TK {

// Decimal and hexadecimal integers, locale-free, into caller buffers. `size` counts the NUL.
// A formatter returns false when the text does not fit; bytes already written may remain.
bool format_int(std::int32_t value, char* out, int size);
bool format_uint64(std::uint64_t value, char* out, int size);

// Formats into a 32-byte scratch buffer; returns the text, or "<number format error>".
const char* int_text(char (&scratch)[32], std::int32_t value);
const char* uint64_text(char (&scratch)[32], std::uint64_t value);

// Exactly `width` (1..8) lower-case hex digits; false when the value needs more.
bool format_hex(char* out, std::uint32_t value, int width);

// Decimal integer after optional blanks and sign; magnitude at most 2147483647.
// `length` receives the bytes consumed, 0 on failure (value 0).
std::int32_t parse_int(const char* text, int& length);

extern const char number_format_error[]; // "<number format error>"

// Where format_hex reports a width outside 1..8: "OUCH at TK/format:112". Hosts match these texts
// byte for byte, so the number is a fixed name, not a line number.
namespace format_site {
inline constexpr const wchar_t* source = L"TK/format";
enum : int { width_out_of_range = 112 };
} // namespace format_site

} // namespace TK
