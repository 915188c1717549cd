#include "TK/lexer.h"

#include "TK/calendar.h"
#include "TK/float.h"
#include "TK/format.h"

#include <cstring>

namespace TK {
namespace {

using token = lexer::token;

// Every lexical and grammar error leaves through here.
[[noreturn]] void fail(lexer::error_t error) {
    throw error;
}

// Byte classes, one table lookup per byte on the hot paths (blanks, identifiers, digits).
enum : unsigned char { blank = 1, digit = 2, word = 4, string_stop = 8 };

constexpr unsigned char class_of(int c) {
    // Bytes that end a run of plain bytes inside a string.
    if (c == 0 || c == '"' || c == '\'' || c == '\\')
        return string_stop;
    if (c == '\n' || c == '\r')
        return blank | string_stop;
    if (c == '\t' || c == '\f' || c == ' ')
        return blank;
    if (c >= '0' && c <= '9')
        return digit | word;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
        return word;
    return 0;
}

struct class_table {
    unsigned char of[256];
    constexpr class_table() : of{} {
        for (int c = 0; c < 256; ++c)
            of[c] = class_of(c);
    }
};

constexpr class_table classes;

// What a token's first byte starts; scan() dispatches on it with one dense switch.
enum start : unsigned char {
    start_bad,
    start_end,
    start_single,   // always a single-character token
    start_operator, // an operator or, when none matches, a single-character token
    start_dot,
    start_digit,
    start_date,
    start_quote,
    start_at,
    start_letter,
};

constexpr start start_of(int c) {
    if (c == 0)
        return start_end;
    if (c == '.')
        return start_dot;
    if (c >= '0' && c <= '9')
        return start_digit;
    if (c == '#')
        return start_date;
    if (c == '"' || c == '\'')
        return start_quote;
    if (c == '@')
        return start_at;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
        return start_letter;
    for (const char* single = "$(),;?[]\\`{}"; *single != 0; ++single)
        if (c == *single)
            return start_single;
    for (const char* first = "!%&*+-/:<=>^|~"; *first != 0; ++first)
        if (c == *first)
            return start_operator;
    return start_bad; // control bytes, 0x7F and every byte from 0x80
}

struct start_table {
    start of[256];
    constexpr start_table() : of{} {
        for (int c = 0; c < 256; ++c)
            of[c] = start_of(c);
    }
};

constexpr start_table starts;

bool is(char c, unsigned char mask) {
    return (classes.of[static_cast<unsigned char>(c)] & mask) != 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// True when the `count` bytes at p are digits; stops at the first byte that is not (the NUL too).
bool digits(const char* p, int count) {
    for (int i = 0; i < count; ++i)
        if (!is(p[i], digit))
            return false;
    return true;
}

std::int32_t decimal(const char* p, int count) {
    std::int32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

// Exactly `count` hexadecimal digits of an escape.
std::uint32_t escape_hex(const char* p, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int d = hex_value(p[i]);
        if (d < 0)
            fail(lexer::bad_escape);
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

// Two-byte operators; << and >> (with their three-byte forms) are handled apart.
struct operator_pair {
    char first;
    char second;
    std::uint16_t kind;
};

constexpr operator_pair operator_pairs[] = {
    {'=', '=', lexer::op_eq},          {'!', '=', lexer::op_ne},
    {'*', '=', lexer::op_mul_assign},  {'%', '=', lexer::op_mod_assign},
    {'+', '=', lexer::op_add_assign},  {'-', '=', lexer::op_sub_assign},
    {'^', '=', lexer::op_xor_assign},  {'<', '=', lexer::op_le},
    {'>', '=', lexer::op_ge},          {'&', '=', lexer::op_and_assign},
    {'&', '&', lexer::op_and_and},     {'|', '=', lexer::op_or_assign},
    {'|', '|', lexer::op_or_or},       {'~', '=', lexer::op_tilde_eq},
    {'+', '+', lexer::op_inc},         {'-', '-', lexer::op_dec},
    {'/', '/', lexer::op_slash_slash}, {'/', '*', lexer::op_slash_star},
    {'/', '=', lexer::op_div_assign},  {':', ':', lexer::op_scope},
    {'.', '.', lexer::op_dot_dot},     {'.', '=', lexer::op_dot_eq},
    {'.', '+', lexer::op_dot_plus},    {'.', '-', lexer::op_dot_minus},
    {'.', '*', lexer::op_dot_star},    {'.', '/', lexer::op_dot_slash},
    {'.', '%', lexer::op_dot_percent}, {'.', '^', lexer::op_dot_caret},
};

// The longest operator at p, or the first byte as a single-character token.
int scan_operator(const char* p, token& t) {
    const char first = p[0];
    if ((first == '<' || first == '>') && p[1] == first) {
        const bool triple = p[2] == first;
        if (first == '<')
            t.kind = triple ? lexer::op_shl3 : lexer::op_shl;
        else
            t.kind = triple ? lexer::op_shr3 : lexer::op_shr;
        return triple ? 3 : 2;
    }
    for (const operator_pair& pair : operator_pairs) {
        if (pair.first == first && pair.second == p[1]) {
            t.kind = pair.kind;
            return 2;
        }
    }
    t.kind = static_cast<unsigned char>(first);
    return 1;
}

int scan_real(const char* p, token& t) {
    int length = 0;
    const double value = parse_double(p, length);
    if (length == 0 || !is_finite(value))
        fail(lexer::bad_number);
    t.kind = lexer::real;
    t.value.real = value;
    return length;
}

int scan_number(const char* p, token& t) {
    if (p[0] == '0' && p[1] == 'x') {
        std::uint32_t value = 0;
        int count = 0;
        for (int d; (d = hex_value(p[2 + count])) >= 0; ++count) {
            if (count == 8)
                fail(lexer::bad_number);
            value = value << 4 | static_cast<std::uint32_t>(d);
        }
        if (count == 0)
            fail(lexer::bad_number);
        t.kind = lexer::integer;
        t.value.integer = static_cast<std::int32_t>(value);
        return 2 + count;
    }
    const char* run_end = p;
    while (is(*run_end, digit))
        ++run_end;
    if (*run_end != '.' && *run_end != 'e' && *run_end != 'E') {
        int length = 0;
        const std::int32_t value = parse_int(p, length);
        if (length != 0) {
            t.kind = lexer::integer;
            t.value.integer = value;
            return length;
        }
    }
    // A fraction, an exponent, or an integer too large for 32 bits.
    return scan_real(p, t);
}

// #YYYY-MM, #YYYY-MM-DD, #YYYY-MM-DD hh:mm:ss and the same with .mmm; p is at the #.
int scan_date(const char* p, token& t) {
    if (!(digits(p + 1, 4) && p[5] == '-' && digits(p + 6, 2)))
        fail(lexer::bad_date);
    const std::int32_t year = decimal(p + 1, 4);
    const std::int32_t month = decimal(p + 6, 2);
    if (!(p[8] == '-' && digits(p + 9, 2))) {
        t.value.month = month_number(year, month);
        if (t.value.month == 0)
            fail(lexer::bad_month);
        t.kind = lexer::month;
        return 8;
    }
    const std::int32_t day = day_number(year, month, decimal(p + 9, 2));
    if (day == 0)
        fail(lexer::bad_date);
    if (!(p[11] == ' ' && digits(p + 12, 2) && p[14] == ':' && digits(p + 15, 2) && p[17] == ':' &&
          digits(p + 18, 2))) {
        t.kind = lexer::date;
        t.value.day = day;
        return 11;
    }
    const std::int64_t value =
        date_time(day, decimal(p + 12, 2), decimal(p + 15, 2), decimal(p + 18, 2), 0);
    if (value == 0)
        fail(lexer::bad_date_time);
    t.kind = lexer::date_time;
    if (p[20] == '.' && digits(p + 21, 3)) {
        t.value.date_time = value + decimal(p + 21, 3);
        return 24;
    }
    t.value.date_time = value;
    return 20;
}

// A decoded text is NUL-terminated: an escape that yields a NUL byte would cut everything after
// it (and make 'A\x00B' the same name as 'A'), so it is refused like any bad escape.
void append_byte(text_buffer& text, std::uint32_t value) {
    if (value % 256 == 0)
        fail(lexer::bad_escape);
    text.append(static_cast<char>(value));
}

// A code point as UTF-8: never NUL (see append_byte), never a surrogate half (UTF-8 has no
// encoding for one), never above U+10FFFF.
void append_code_point(text_buffer& text, std::uint32_t code_point) {
    if (code_point == 0 || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
        fail(lexer::bad_escape);
    text.append_code_point(code_point);
}

// Decodes the escape whose bytes start at p (just after the backslash); returns their count.
int scan_escape(const char* p, text_buffer& text, bool& raw_bytes, std::int32_t& line) {
    switch (*p) {
    case 'a':
        text.append('\a');
        return 1;
    case 'f':
        text.append('\f');
        return 1;
    case 'n':
        text.append('\n');
        return 1;
    case 'r':
        text.append('\r');
        return 1;
    case 't':
        text.append('\t');
        return 1;
    case '"':
    case '\'':
    case '\\':
        text.append(*p);
        return 1;
    case 'x':
        append_byte(text, escape_hex(p + 1, 2));
        raw_bytes = true;
        return 3;
    case 'u':
        append_code_point(text, escape_hex(p + 1, 4));
        return 5;
    case 'U':
        append_code_point(text, escape_hex(p + 1, 6));
        return 7;
    case '\n':
        ++line;
        return 1;
    case '\r':
        // Only as the CR of a CR LF line break: a lone CR would vanish from the text, and a raw
        // CR inside quotes is an error anyway.
        if (p[1] != '\n')
            fail(lexer::bad_escape);
        ++line;
        return 2;
    default:
        // Always three octal digits; there is no short form.
        if (!(is_octal(p[0]) && is_octal(p[1]) && is_octal(p[2])))
            fail(lexer::bad_escape);
        append_byte(text, std::uint32_t((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0')));
        raw_bytes = true;
        return 3;
    }
}

// Every text starts in an emptied buffer. The first one reserves a working size at once, so that
// a typical line allocates once instead of at its first identifier and again at a longer string.
constexpr int working_size = 63;

void start_text(text_buffer& text) {
    if (text.capacity() < working_size)
        text.reserve(working_size);
    text.clear();
}

struct small_text {
    char* data;
    int size;
};

// A text copied as it stands: into the lexer's small array when it fits, else into the buffer.
const char* copy_text(const char* bytes, int length, text_buffer& text, small_text small) {
    if (length < small.size) {
        std::memcpy(small.data, bytes, static_cast<std::size_t>(length));
        small.data[length] = '\0';
        return small.data;
    }
    start_text(text);
    text.append(bytes, length);
    return text.data();
}

// p is at the opening quote; the same byte closes the string.
int scan_string(const char* p, token& t, text_buffer& text, small_text small, std::int32_t& line) {
    const char quote = *p;
    const char* body = p + 1;
    // A string without escapes or line breaks is complete in one copy. Otherwise the buffer is
    // sized once for the raw length, so that decoding never grows it piecewise.
    bool plain = true;
    int raw_length = 0; // stays 0 for an unterminated string, which fails below
    for (const char* q = body;; ++q) {
        while (!is(*q, string_stop))
            ++q;
        if (*q == quote) {
            raw_length = static_cast<int>(q - body);
            if (plain) {
                t.kind = lexer::string;
                t.value.text = copy_text(body, raw_length, text, small);
                return raw_length + 2;
            }
            break;
        }
        if (*q == 0)
            break;
        if (*q == '\\' || *q == '\n' || *q == '\r')
            plain = false;
        if (*q == '\\' && q[1] != 0)
            ++q;
    }
    start_text(text);
    if (raw_length > text.capacity())
        text.reserve(raw_length);
    bool raw_bytes = false;
    const char* q = body;
    for (;;) {
        const char* run = q;
        while (!is(*q, string_stop) || (*q != quote && (*q == '"' || *q == '\'')))
            ++q;
        if (q != run)
            text.append(run, static_cast<int>(q - run));
        if (*q == quote)
            break;
        if (*q == 0)
            fail(lexer::unterminated_string);
        if (*q != '\\')
            fail(lexer::line_break_in_string);
        q += 1 + scan_escape(q + 1, text, raw_bytes, line);
    }
    t.kind = lexer::string;
    t.raw_bytes = raw_bytes;
    t.value.text = text.data(); // start_text gave it storage
    return static_cast<int>(q + 1 - p);
}

// @ followed by one UTF-8 encoded character above SPACE.
int scan_character(const char* p, token& t) {
    const char* q = p + 1;
    std::uint32_t code_point = 0;
    if (!decode_utf8(q, code_point) || code_point < 0x21)
        fail(lexer::bad_escape);
    t.kind = lexer::character;
    t.value.code_point = code_point;
    return static_cast<int>(q - p);
}

int scan_identifier(const char* p, token& t, text_buffer& text, small_text small) {
    const char* q = p + 1;
    while (is(*q, word))
        ++q;
    t.kind = lexer::identifier;
    t.value.text = copy_text(p, static_cast<int>(q - p), text, small);
    return static_cast<int>(q - p);
}

} // namespace

lexer::lexer(const char* input) : start_(input), cursor_(input) {
    // A UTF-8 byte-order mark is skipped but still counts in the offsets.
    if (start_[0] == '\xEF' && start_[1] == '\xBB' && start_[2] == '\xBF') {
        cursor_ += 3;
        offset_ = 3;
    }
}

lexer::token lexer::peek() {
    // Kind end doubles as "nothing pending": at the end of the input scanning yields end again.
    if (pending_.kind == end)
        pending_ = scan();
    return pending_;
}

lexer::token lexer::next() {
    if (pending_.kind == end)
        return scan(); // nothing pending: scanned and consumed at once
    const token t = pending_;
    pending_.kind = end;
    return t;
}

lexer::token lexer::scan() {
    const char* p = cursor_;
    while (is(*p, blank)) {
        if (*p == '\n')
            ++line_;
        ++p;
    }
    offset_ += static_cast<std::int32_t>(p - cursor_);
    cursor_ = p;

    token t;
    t.offset = offset_;
    t.line = line_;
    int length = 0;
    switch (starts.of[static_cast<unsigned char>(*p)]) {
    case start_end:
        break;
    case start_single:
        t.kind = static_cast<unsigned char>(*p);
        length = 1;
        break;
    case start_operator:
        length = scan_operator(p, t);
        break;
    case start_dot:
        length = is(p[1], digit) ? scan_real(p, t) : scan_operator(p, t);
        break;
    case start_digit:
        length = scan_number(p, t);
        break;
    case start_date:
        length = scan_date(p, t);
        break;
    case start_quote:
        length = scan_string(p, t, text_, {small_, sizeof small_}, line_);
        break;
    case start_at:
        length = scan_character(p, t);
        break;
    case start_letter:
        length = scan_identifier(p, t, text_, {small_, sizeof small_});
        break;
    case start_bad:
        fail(bad_character);
    }
    cursor_ = p + length;
    offset_ += length;
    return t;
}

void expect_identifier(lexer& lex, const char* word) {
    const lexer::token t = lex.next();
    if (t.kind != lexer::identifier || std::strcmp(t.value.text, word) != 0)
        fail(lexer::unexpected_token);
}

} // namespace TK
