/*
 * Runs the lexer over short inputs and compares the outcome as plain text. `scan_all` pulls tokens
 * until end and joins their printed forms, or turns a thrown error into "error N", so one row type
 * serves streams, errors and positions alike. Each token is printed before the next is read,
 * because the lexer reuses the memory behind its texts. Tests about pending tokens, text storage
 * or a required word drive a lexer directly.
 */
#include "TK/lexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using TK::lexer;

// Non-printable bytes and the backslash as \xHH, so every row shows exact bytes.
std::string show_text(const char* text) {
    std::string out;
    for (const char* p = text; *p != 0; ++p) {
        // Where char is signed, byte 0xC3 is -61 and would print as FFFFFFC3; the cast keeps it at
        // two hex digits.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

std::string show(const lexer::token& t) {
    char number[32];
    switch (t.kind) {
    case lexer::end:
        return "end";
    case lexer::identifier:
        return "id:" + show_text(t.value.text);
    case lexer::string:
        return (t.raw_bytes ? "raw:" : "str:") + show_text(t.value.text);
    case lexer::integer:
        return "int:" + std::to_string(t.value.integer);
    case lexer::real:
        // 17 significant digits tell any two doubles apart, so a value that is off by the last bit
        // fails the comparison.
        std::snprintf(number, sizeof number, "%.17g", t.value.real);
        return std::string("real:") + number;
    case lexer::character:
        return "chr:" + std::to_string(t.value.code_point);
    case lexer::date:
        return "date:" + std::to_string(t.value.day);
    case lexer::month:
        return "month:" + std::to_string(t.value.month);
    case lexer::date_time:
        return "dt:" + std::to_string(t.value.date_time);
    default:
        // A kind below 256 is the character itself, so '=' prints as "=". Operators of two or more
        // characters have larger kinds and print as numbers, such as 265 for "==".
        if (t.kind < 256)
            return std::string(1, static_cast<char>(t.kind));
        return "op:" + std::to_string(t.kind);
    }
}

// The whole token stream of `input` up to end, or "error N".
template <typename Show>
std::string scan_all(const char* input, Show show_token) {
    try {
        lexer lex(input);
        std::string out;
        for (;;) {
            const lexer::token t = lex.next();
            if (!out.empty())
                out += ' ';
            out += show_token(t);
            // The end token is added before returning, so each successful expectation closes with
            // it and an empty input gives "end".
            if (t.kind == lexer::end)
                return out;
        }
    } catch (lexer::error_t error) {
        // Tokens read before the error are dropped: "x 'ok' \x01" gives only "error 8".
        return "error " + std::to_string(error);
    }
}

std::string tokens(const char* input) {
    return scan_all(input, show);
}

std::string positions(const char* input) {
    return scan_all(input, [](const lexer::token& t) {
        return std::to_string(t.offset) + "/" + std::to_string(t.line);
    });
}

struct row {
    const char* input;
    const char* expected;
};

// Number rows show where a token stops. Hex fills all 32 bits, so 0xFFFFFFFF is -1, while a
// decimal above 2147483647 turns real. Only a small x starts hex: "0X1F" is 0 followed by the name
// X1F. "1e" is the real 1 with the e consumed. Operators take the longest match, so "<<<=" is
// "<<<" and then "=". In strings, \x takes exactly two digits, and octal 777 is 511, kept modulo
// 256 as 0xFF.
TEST(lexer, token_streams) {
    // A date is a Julian day number and a month is year * 12 + month - 1: 2003 * 12 + 6 = 24042. A
    // date-time is milliseconds, day * 86400000 plus the time of day: 2452835 * 86400000 +
    // 32707000 = 211924976707000 for 09:05:07. Incomplete forms fall back to the shorter token:
    // "#2003-07-1" is a month, '-' and 1, and a time without seconds leaves the date alone. A
    // fraction counts only with three digits, so ".25" becomes a real.
    const row rows[] = {
        // Protocol lines.
        {"init a='x' b=\"y\"", "id:init id:a = str:x id:b = str:y end"},
        {"open 'EUR/USD'", "id:open str:EUR/USD end"},
        {"x=1", "id:x = int:1 end"},
        {"x==1", "id:x op:265 int:1 end"},
        {"_a9 B_", "id:_a9 id:B_ end"},
        {"", "end"},
        {" \t\r\n\f", "end"},
        // Strings and escapes.
        {"'it\\'s' \"it's\"", "str:it's str:it's end"},
        {"'\\x41\\101\\u00e9'", "raw:AA\\xC3\\xA9 end"},
        {"'\\u00e9' '\\U01F600'", "str:\\xC3\\xA9 str:\\xF0\\x9F\\x98\\x80 end"},
        {"'\\a\\f\\n\\r\\t\\\"\\'\\\\'", "str:\\x07\\x0C\\x0A\\x0D\\x09\"'\\x5C end"},
        {"'\\777' '\\x414'", "raw:\\xFF raw:A4 end"},
        {"'\\001\\x01' ''", "raw:\\x01\\x01 str: end"},
        {"'\\uD7FF\\uE000' '\\U10FFFF'",
         "str:\\xED\\x9F\\xBF\\xEE\\x80\\x80 str:\\xF4\\x8F\\xBF\\xBF end"},
        {"'a\\\nb' 'c\\\r\nd'", "str:ab str:cd end"},
        {"'a\tb' '\x80\x01'", "str:a\\x09b str:\\x80\\x01 end"},
        // Numbers.
        {"123 0x1F 0xFFFFFFFF 0x0", "int:123 int:31 int:-1 int:0 end"},
        {"0X1F 0x1Fg 007", "int:0 id:X1F int:31 id:g int:7 end"},
        {"2147483647 2147483648 5000000000", "int:2147483647 real:2147483648 real:5000000000 end"},
        {"1e-400 1e 1E2 1.e2 2.5", "real:0 real:1 real:100 real:100 real:2.5 end"},
        {".5 1.5.5 3e+1", "real:0.5 real:1.5 real:0.5 real:30 end"},
        // Dates.
        {"#2003-07-14 #2003-07", "date:2452835 month:24042 end"},
        {"#2003-07-14 09:05:07", "dt:211924976707000 end"},
        {"#2003-07-14 09:05:07.250", "dt:211924976707250 end"},
        {"#2003-07-14 09:05:07.25", "dt:211924976707000 real:0.25 end"},
        {"#2003-07-14 09:05", "date:2452835 int:9 : int:5 end"},
        {"#2003-07-1", "month:24042 - int:1 end"},
        {"#1753-01-01 #9999-12-31", "date:2361331 date:5373484 end"},
        // Characters.
        {"@a @! @\xC3\xA9", "chr:97 chr:33 chr:233 end"},
        // Operators and single characters.
        {"// /* /= ::", "op:285 op:286 op:287 op:288 end"},
        {"<<<= >>> << >>= <>", "op:274 = op:277 op:273 op:276 = < > end"},
        {".. .+ a.b", "op:289 op:291 id:a . id:b end"},
        {"$(),;?[]\\`{}", "$ ( ) , ; ? [ ] \\ ` { } end"},
        {"! % & * + - / : < = > ^ | ~ .", "! % & * + - / : < = > ^ | ~ . end"},
    };
    for (const row& r : rows)
        EXPECT_EQ(tokens(r.input), r.expected) << "input: " << show_text(r.input);
}

TEST(lexer, every_operator_has_its_kind_and_length) {
    const char* const texts[] = {"==", "!=",  "*=", "%=", "+=", "-=", "^=", "<=", "<<", "<<<", ">=",
                                 ">>", ">>>", "&=", "&&", "|=", "||", "~=", "++", "--", "//",  "/*",
                                 "/=", "::",  "..", ".=", ".+", ".-", ".*", "./", ".%", ".^"};
    // The kinds are consecutive and follow the order of `texts`, from 265 for "==" to 296 for
    // ".^". Inserting or moving an operator in the enumeration means changing this list in the
    // same way.
    int kind = lexer::op_eq;
    for (const char* text : texts) {
        // The x cannot extend an operator, so its offset equals the operator's length: 3 after
        // "<<<".
        const std::string input = std::string(text) + "x";
        lexer lex(input.c_str());
        const lexer::token op = lex.next();
        EXPECT_EQ(op.kind, kind) << text;
        EXPECT_EQ(lex.next().offset, static_cast<int>(std::string(text).size())) << text;
        ++kind;
    }
    // One past the last kind, which proves the list covers the range with no operator left out at
    // the end.
    EXPECT_EQ(kind, lexer::op_dot_caret + 1);
}

TEST(lexer, errors) {
    // Errors 1 and 2 are an unclosed string and a bare line break in one; 3 is a number out of
    // range or without digits; 4, 5 and 6 are a bad date, month and time; 7 is a bad escape or
    // character; 8 is a byte that starts no token. "1e400" fails, although the tiny "1e-400" reads
    // as 0. An hour of 24 is an error and does not fall back to a plain date.
    const row rows[] = {
        {"'abc", "error 1"},
        {"'abc\\'", "error 1"},
        {"'a\nb'", "error 2"},
        {"'a\rb'", "error 2"},
        {"0x", "error 3"},
        {"0x123456789", "error 3"},
        {"1e400", "error 3"},
        {".5e400", "error 3"},
        {"#", "error 4"},
        {"#2003-7-14", "error 4"},
        {"#2004-02-30", "error 4"},
        {"#1752-12-31", "error 4"},
        {"#2003-13", "error 5"},
        {"#1752-12", "error 5"},
        {"#2003-07-14 24:00:00", "error 6"},
        {"#2003-07-14 23:60:00", "error 6"},
        {"'\\q'", "error 7"},
        {"'\\b' ", "error 7"},
        {"'\\v'", "error 7"},
        {"'\\8'", "error 7"},
        {"'\\18'", "error 7"},
        {"'\\1'", "error 7"},
        {"'\\x4'", "error 7"},
        {"'\\u12g4'", "error 7"},
        {"'\\U110000'", "error 7"},
        // A decoded NUL would end the text there: 'A\x00B' would be the name 'A'.
        {"'A\\x00B'", "error 7"},
        {"'A\\000Z'", "error 7"},
        {"'\\400'", "error 7"}, // 256, modulo 256
        {"'C\\u0000D'", "error 7"},
        {"'\\U000000'", "error 7"},
        // Surrogate halves have no UTF-8 form.
        {"'\\uD800'", "error 7"},
        {"'\\uDFFF'", "error 7"},
        {"'\\U00DC00'", "error 7"},
        // A backslash before a CR that does not start a CR LF would drop the CR.
        {"'e\\\rf'", "error 7"},
        {"'ab\\", "error 7"},
        {"@ ", "error 7"},
        {"@", "error 7"},
        {"@\x80", "error 7"},
        {"\x80", "error 8"},
        {"\x7F", "error 8"},
        {"\v", "error 8"},
        {"x 'ok' \x01", "error 8"},
    };
    for (const row& r : rows)
        EXPECT_EQ(tokens(r.input), r.expected) << "input: " << show_text(r.input);
}

TEST(lexer, offsets_and_lines) {
    const row rows[] = {
        {"init a='x' b=\"y\"", "0/1 5/1 6/1 7/1 11/1 12/1 13/1 16/1"},
        {"\xEF\xBB\xBFinit x", "3/1 8/1 9/1"},
        {"a\nb\r\n c", "0/1 2/2 6/3 7/3"},
        {"'x\\\ny' z", "0/1 7/2 8/2"},
        {"'\\x41\\101\\u00e9'", "0/1 16/1"},
        {"#2003-07-14 09:05:07.250 x", "0/1 25/1 26/1"},
        {"#2003-07-14 09:05:07 #2003-07-14 #2003-07", "0/1 21/1 33/1 41/1"},
        {"1e x 0x1F", "0/1 3/1 5/1 9/1"},
        {"@\xC3\xA9x", "0/1 3/1 4/1"},
        {"\t\f x", "3/1 4/1"},
    };
    for (const row& r : rows)
        EXPECT_EQ(positions(r.input), r.expected) << "input: " << show_text(r.input);
}

TEST(lexer, peek_keeps_the_token_pending_until_next_consumes_it) {
    lexer lex("alpha beta");
    const lexer::token first = lex.peek();
    const lexer::token again = lex.peek();
    EXPECT_EQ(again.value.text, first.value.text);
    EXPECT_STREQ(first.value.text, "alpha");
    // Two peeks have consumed nothing, so next still returns the token at offset 0.
    EXPECT_EQ(lex.next().offset, 0);
    const lexer::token second = lex.next();
    EXPECT_STREQ(second.value.text, "beta");
    EXPECT_EQ(second.offset, 6);
    // End can be read again and again, and its offset stays at 10, the length of the input.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lex.peek().kind, lexer::end);
        const lexer::token last = lex.next();
        EXPECT_EQ(last.kind, lexer::end);
        EXPECT_EQ(last.offset, 10);
    }
}

TEST(lexer, texts_reuse_one_buffer_until_a_longer_text_comes) {
    const std::string long_text(300, 'z');
    const std::string input = "longer_name 'short' '" + long_text + "' x";
    lexer lex(input.c_str());
    const char* first = lex.next().value.text;
    const char* second = lex.next().value.text;
    // Compares addresses, not characters: the second text has overwritten the first. Callers that
    // need a text after the next call must copy it.
    EXPECT_EQ(second, first);
    EXPECT_STREQ(second, "short");
    // Compared by content, since a text of 300 characters may move the buffer.
    EXPECT_EQ(lex.next().value.text, long_text);
    EXPECT_STREQ(lex.next().value.text, "x");
}

TEST(lexer, texts_around_the_size_kept_without_allocation) {
    // Short texts and long ones live in different places; each must come out whole, in any mix.
    for (int n = 40; n <= 56; ++n) {
        SCOPED_TRACE(n);
        const std::string word(static_cast<std::size_t>(n), 'w');
        const std::string plain(static_cast<std::size_t>(n), 'p');
        // The escape joins two halves into 2 * (n / 2) + 1 characters, so this text has 41 for
        // both n = 40 and n = 41.
        const std::string half(static_cast<std::size_t>(n / 2), 'e');
        const std::string input =
            word + " '" + plain + "' '" + half + "\\n" + half + "' \"" + plain + "\" " + word;
        lexer lex(input.c_str());
        EXPECT_EQ(lex.next().value.text, word);
        EXPECT_EQ(lex.next().value.text, plain);
        EXPECT_EQ(lex.next().value.text, half + "\n" + half);
        // The peek puts a pending token between two reads, and its text must come out the same
        // when next returns it.
        EXPECT_EQ(lex.peek().value.text, plain);
        EXPECT_EQ(lex.next().value.text, plain);
        EXPECT_EQ(lex.next().value.text, word);
        EXPECT_EQ(lex.next().kind, lexer::end);
    }
}

TEST(lexer, expect_identifier_accepts_only_the_exact_word) {
    lexer ok("open 'x'");
    EXPECT_NO_THROW(TK::expect_identifier(ok, "open"));
    // The accepted word has been consumed, so the string is next.
    EXPECT_EQ(ok.next().kind, lexer::string);

    // Each pair is the input and the required word. A longer name, other letter case, an empty
    // input and a quoted 'open' are refused, so the token's kind matters as well as its text.
    const char* const refused[][2] = {
        {"close", "open"}, {"openx", "open"}, {"'open'", "open"}, {"", "open"}, {"Open", "open"}};
    for (const auto& r : refused) {
        lexer lex(r[0]);
        try {
            TK::expect_identifier(lex, r[1]);
            ADD_FAILURE() << "accepted " << r[0];
        } catch (lexer::error_t error) {
            EXPECT_EQ(error, lexer::unexpected_token) << r[0];
        }
    }
}

} // namespace
