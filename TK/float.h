#pragma once

namespace TK {

// Shortest-style digits of `value` in plain positional notation (never an exponent).
// `size` counts the NUL; false when the text does not fit.
bool format_double(double value, char* out, int size);

// Decimal floating text after optional blanks and sign. `length` receives the bytes
// consumed, 0 on failure (value 0.0).
double parse_double(const char* text, int& length);

// False for infinities and NaNs.
bool is_finite(double value);

} // namespace TK
