#pragma once

#include "TK/no_copy.h"
#include "TK/text_buffer.h"

#include <cstdint>

namespace TK {

// Tokenizer of one NUL-terminated input with a one-token look-ahead. Errors are thrown as
// `lexer::error_t` values. The input is neither copied nor owned.
class lexer : no_copy {
public:
    enum error_t {
        unexpected_token = 0,
        unterminated_string = 1,
        line_break_in_string = 2,
        bad_number = 3,
        bad_date = 4,
        bad_month = 5,
        bad_date_time = 6,
        bad_escape = 7,
        bad_character = 8,
    };

    enum kind : std::uint16_t {
        end = 0,
        real = 257,
        integer = 258,
        string = 259,
        character = 260,
        identifier = 261,
        date = 262,
        month = 263,
        date_time = 264,
        // Operators 265..296, in the order == != *= %= += -= ^= <= << <<< >= >> >>> &= && |= ||
        // ~= ++ -- // /* /= :: .. .= .+ .- .* ./ .% .^
        op_eq = 265,
        op_ne,
        op_mul_assign,
        op_mod_assign,
        op_add_assign,
        op_sub_assign,
        op_xor_assign,
        op_le,
        op_shl,
        op_shl3,
        op_ge,
        op_shr,
        op_shr3,
        op_and_assign,
        op_and_and,
        op_or_assign,
        op_or_or,
        op_tilde_eq,
        op_inc,
        op_dec,
        op_slash_slash,
        op_slash_star,
        op_div_assign,
        op_scope,
        op_dot_dot,
        op_dot_eq,
        op_dot_plus,
        op_dot_minus,
        op_dot_star,
        op_dot_slash,
        op_dot_percent,
        op_dot_caret, // 296
    };

    struct token {
        std::uint16_t kind = end;
        bool raw_bytes = false; // string tokens: an octal or hex byte escape was used
        std::int32_t offset = 0;
        std::int32_t line = 0;
        union {
            double real;
            std::int32_t integer;
            const char* text; // string and identifier: valid until the next one is scanned
            std::uint32_t code_point;
            std::int32_t day;   // date: day number
            std::int32_t month; // month: month number
            std::int64_t date_time;
        } value{};
    };

    explicit lexer(const char* input);

    token peek();
    token next();

private:
    token scan();
    // Helpers of scan() are static functions in lexer.cpp; it hands them what they fill.

    const char* start_;
    const char* cursor_;
    std::int32_t offset_ = 0;
    std::int32_t line_ = 1;
    text_buffer text_; // string and identifier texts too long for small_
    char small_[48];   // short ones, which need no allocation
    token pending_{};
};

// next() must be the identifier `word`, else throws lexer::unexpected_token.
void expect_identifier(lexer& lex, const char* word);

} // namespace TK
