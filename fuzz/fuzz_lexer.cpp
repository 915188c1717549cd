// Any NUL-terminated input: the lexer either throws one of its scanner errors or yields tokens that
// tile the input exactly (only blanks between them), each with a value that matches its bytes.
#include "TK/calendar.h"
#include "TK/float.h"
#include "TK/lexer.h"
#include "TK/text_buffer.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using TK::lexer;

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the abort as a crash.
void check(bool condition) {
    if (!condition)
        std::abort();
}

bool is_blank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_word(char c) {
    return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Indexed by kind - op_eq in extent, so the order must follow the lexer's operator kinds from
// op_eq ("==") to op_dot_caret (".^").
const char* const operator_texts[] = {
    "==", "!=",  "*=", "%=", "+=", "-=", "^=", "<=", "<<", "<<<", ">=",
    ">>", ">>>", "&=", "&&", "|=", "||", "~=", "++", "--", "//",  "/*",
    "/=", "::",  "..", ".=", ".+", ".-", ".*", "./", ".%", ".^"};

// A scanned token, with its text copied (the lexer reuses its buffer).
struct seen {
    // Its value.text may be stale once the lexer moves on; the caller points it at the copy again
    // before using it.
    lexer::token t;
    std::string text;
};

// Bytes the token covers, checked against its value. `breaks` receives the line breaks inside it.
int extent(const char* input, const lexer::token& t, int& breaks) {
    const char* p = input + t.offset;
    breaks = 0;
    switch (t.kind) {
    case lexer::end:
        check(*p == 0);
        return 0;
    case lexer::identifier: {
        const int n = static_cast<int>(std::strlen(t.value.text));
        // The word must be the longest one there: for open1 followed by a blank, n is 5 and the
        // byte at 5 is no word character.
        check(n > 0 && !is_digit(p[0]) && std::memcmp(p, t.value.text, n) == 0 && !is_word(p[n]));
        for (int i = 0; i < n; ++i)
            check(is_word(p[i]));
        return n;
    }
    case lexer::integer: {
        // The literal's digits, converted by the C library.
        const bool hex = p[0] == '0' && p[1] == 'x';
        const char* digits = hex ? p + 2 : p;
        int n = 0;
        while (hex ? std::isxdigit(static_cast<unsigned char>(digits[n])) : is_digit(digits[n]))
            ++n;
        // The copy ends the text where the digits end. Without it, strtoull in base 16 would take
        // the digits of 0x0x1 as another prefixed number and return 1 instead of 0.
        const std::unique_ptr<char[]> run(new char[n + 1]);
        std::memcpy(run.get(), digits, n);
        run[n] = 0;
        const unsigned long long value = std::strtoull(run.get(), nullptr, hex ? 16 : 10);
        // Hex is compared as 32 bits, so 0xFFFFFFFF matches a value held as -1. A decimal must not
        // be followed by a point or an exponent, which would make it a real.
        if (hex)
            check(n >= 1 && n <= 8 && static_cast<std::uint32_t>(t.value.integer) == value);
        else
            check(n >= 1 && digits[n] != '.' && digits[n] != 'e' && digits[n] != 'E' &&
                  t.value.integer >= 0 &&
                  static_cast<unsigned long long>(t.value.integer) == value);
        return static_cast<int>(digits + n - p);
    }
    case lexer::real: {
        int n = 0;
        const double value = TK::parse_double(p, n);
        check(n > 0 && (is_digit(p[0]) || p[0] == '.') && TK::is_finite(t.value.real));
        // Comparing bytes asks for the identical double, which == would not: 0.0 == -0.0 is true.
        check(std::memcmp(&value, &t.value.real, sizeof value) == 0);
        return n;
    }
    case lexer::string: {
        // Escapes never hide the closing quote: what follows a backslash is skipped whole.
        const char quote = p[0];
        check(quote == '"' || quote == '\'');
        int n = 1;
        bool escaped = false;
        // For 'a\'b' the backslash at 2 skips the quote at 3, so n stops at 5, raw is 4 and the
        // token covers 6 bytes.
        for (; p[n] != quote; ++n) {
            check(p[n] != 0);
            if (p[n] == '\\') {
                escaped = true;
                ++n;
                check(p[n] != 0);
                // Breaks count here only after a backslash. A backslash before CR LF counts once,
                // since the LF is then passed as an ordinary character.
                breaks += p[n] == '\n' || p[n] == '\r';
            }
        }
        const int raw = n - 1;
        const int length = static_cast<int>(std::strlen(t.value.text));
        if (!escaped)
            check(!t.raw_bytes && length == raw && std::memcmp(p + 1, t.value.text, raw) == 0);
        check(length <= raw);
        return n + 1;
    }
    case lexer::character: {
        const char* q = p + 1;
        std::uint32_t code_point = 0;
        check(p[0] == '@' && TK::decode_utf8(q, code_point) && code_point >= 0x21 &&
              code_point == t.value.code_point);
        return static_cast<int>(q - p);
    }
    case lexer::date:
        check(p[0] == '#' && t.value.day >= TK::first_day_number &&
              t.value.day <= TK::last_day_number);
        return 11;
    case lexer::month:
        // A month is year * 12 plus 0 to 11, so the range ends at 9999 * 12 + 11 = 119999.
        check(p[0] == '#' && t.value.month >= 1753 * 12 && t.value.month <= 9999 * 12 + 11);
        return 8;
    case lexer::date_time: {
        check(p[0] == '#' && p[11] == ' ');
        const std::int64_t day = t.value.date_time / 86400000;
        check(day >= TK::first_day_number && day <= TK::last_day_number);
        // '#', ten characters, a blank and eight more make 20; a point with three digits adds 4.
        // The && chain stops at the NUL before reading past it.
        return p[20] == '.' && is_digit(p[21]) && is_digit(p[22]) && is_digit(p[23]) ? 24 : 20;
    }
    default:
        break;
    }
    if (t.kind >= lexer::op_eq && t.kind <= lexer::op_dot_caret) {
        const char* text = operator_texts[t.kind - lexer::op_eq];
        const int n = static_cast<int>(std::strlen(text));
        check(std::memcmp(p, text, n) == 0);
        return n;
    }
    // These kinds equal their character code. Zero is ruled out first because strchr would find
    // the string's own NUL.
    check(t.kind < 256 && t.kind > 0 && std::strchr("$(),;?[]\\`{}!%&*+-/:<=>^|~.", t.kind) &&
          *p == static_cast<char>(t.kind));
    return 1;
}

// All tokens, or the error thrown; `peek_first` peeks (twice) before every next.
std::vector<seen> scan(const char* input, bool peek_first, int& error) {
    std::vector<seen> tokens;
    error = -1;
    try {
        lexer lex(input);
        for (;;) {
            if (peek_first) {
                const lexer::token a = lex.peek();
                const lexer::token b = lex.peek();
                check(a.kind == b.kind && a.offset == b.offset &&
                      std::memcmp(&a.value, &b.value, sizeof a.value) == 0);
            }
            const lexer::token t = lex.next();
            const bool has_text = t.kind == lexer::string || t.kind == lexer::identifier;
            tokens.push_back({t, has_text ? std::string(t.value.text) : std::string()});
            if (t.kind == lexer::end) {
                const lexer::token again = lex.next();
                check(again.kind == lexer::end && again.offset == t.offset);
                return tokens;
            }
        }
    } catch (lexer::error_t e) {
        // Tokens scanned before the error are kept, so the caller can check and compare them too.
        error = e;
    }
    return tokens;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the text and its NUL on the heap, so that any read past the NUL is caught.
    const std::size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> input(new char[length + 1]);
    std::memcpy(input.get(), data, length);
    input[length] = 0;

    int error = -1;
    const std::vector<seen> tokens = scan(input.get(), false, error);
    check(error == -1 ||
          (error >= 1 && error <= 8)); // 0 is the grammars' error, never the scanner's

    const bool bom = length >= 3 && std::memcmp(input.get(), "\xEF\xBB\xBF", 3) == 0;
    // A leading UTF-8 byte order mark belongs to no token, so the walk starts behind it.
    int position = bom ? 3 : 0;
    int line = 1;
    int previous = -1;
    for (const seen& s : tokens) {
        check(s.t.offset > previous && s.t.offset <= static_cast<int>(length));
        for (int i = position; i < s.t.offset; ++i) {
            check(is_blank(input[i]));
            line += input[i] == '\n';
        }
        check(s.t.line == line);
        lexer::token t = s.t;
        if (t.kind == lexer::string || t.kind == lexer::identifier)
            t.value.text = s.text.c_str();
        int breaks = 0;
        position = s.t.offset + extent(input.get(), t, breaks);
        // Added after the line check, because a token reports the line it starts on.
        line += breaks;
        previous = s.t.offset;
    }
    // After an error the list may be empty or lack its end token, so this is asked of scans
    // without one.
    if (error == -1)
        check(!tokens.empty() && tokens.back().t.kind == lexer::end &&
              tokens.back().t.offset == static_cast<int>(length));

    // Peeking changes nothing.
    int peek_error = -1;
    const std::vector<seen> peeked = scan(input.get(), true, peek_error);
    check(peek_error == error && peeked.size() == tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Texts are compared by their copies, as the value pointers come from different lexers.
        check(peeked[i].t.kind == tokens[i].t.kind && peeked[i].t.offset == tokens[i].t.offset &&
              peeked[i].t.line == tokens[i].t.line && peeked[i].text == tokens[i].text);
    }
    return 0;
}
