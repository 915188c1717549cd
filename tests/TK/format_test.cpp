/*
 * Checks the bounded number formatters and the integer parser against tables of exact results,
 * against the standard library and against each other. Most rows go through `formatted`, which
 * turns a refusal into the text "false", so one string comparison covers both outcomes. A bad hex
 * width ends in a hook that must not return, so that test leaves through longjmp and reads the
 * recorded line afterwards. The random loops use fixed seeds and see the same values on every run.
 */
#include "TK/format.h"

#include "TK/ouch.h"

#include <gtest/gtest.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <random>
#include <string>

namespace {

// Formats into a buffer of `size` bytes; "false" when the formatter says the text does not fit.
template <typename F>
std::string formatted(F format, int size) {
    char buffer[64];
    // If the formatter writes no NUL, strlen runs through this fill to the last byte and gives 63,
    // which fails the length check instead of reading past the array.
    std::memset(buffer, '#', sizeof buffer);
    buffer[63] = '\0';
    if (!format(buffer, size))
        return "false";
    EXPECT_LT(std::strlen(buffer), static_cast<std::size_t>(size)) << "the NUL must fit too";
    return buffer;
}

TEST(format_int, table) {
    struct row {
        std::int32_t value;
        int size;
        const char* text;
    };
    // The size counts the sign and the NUL: -100 needs 1 + 3 + 1 = 5 bytes. INT_MIN has no
    // positive counterpart in 32 bits, so plain negation cannot produce its digits.
    const row rows[] = {
        {0, 2, "0"},
        {0, 1, "false"},
        {-1, 3, "-1"},
        {-1, 2, "false"},
        {7, 2, "7"},
        {10, 3, "10"},
        {99, 3, "99"},
        {100, 3, "false"},
        {-100, 5, "-100"},
        {999999999, 10, "999999999"},
        {1000000000, 11, "1000000000"},
        {INT_MAX, 11, "2147483647"},
        {INT_MAX, 10, "false"},
        {INT_MIN, 12, "-2147483648"},
        {INT_MIN, 11, "false"},
        {-5, 0, "false"},
        {5, -1, "false"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(formatted([&](char* b, int s) { return TK::format_int(r.value, b, s); }, r.size),
                  r.text)
            << r.value << " in " << r.size;
    }
}

// "-123" needs 5 bytes and gets 4. After a refusal the buffer may hold part of the text, so
// callers must go by the result.
TEST(format_int, a_sign_written_before_the_digits_fail_to_fit_stays) {
    char buffer[4] = "xxx";
    EXPECT_FALSE(TK::format_int(-123, buffer, 4));
    EXPECT_EQ(buffer[0], '-');
}

TEST(format_uint64, table) {
    struct row {
        std::uint64_t value;
        int size;
        const char* text;
    };
    // 10000000000000000000 has 20 digits and is above the signed 64-bit range; with its NUL it
    // needs 21 bytes.
    const row rows[] = {
        {0, 2, "0"},
        {9, 1, "false"},
        {10000000000000000000u, 21, "10000000000000000000"},
        {9999999999999999999u, 20, "9999999999999999999"},
        {18446744073709551615u, 21, "18446744073709551615"},
        {18446744073709551615u, 20, "false"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(
            formatted([&](char* b, int s) { return TK::format_uint64(r.value, b, s); }, r.size),
            r.text)
            << r.value << " in " << r.size;
    }
}

// Every digit count and the sizes around it, against the standard library.
TEST(format_uint64, matches_to_string_and_needs_exactly_its_length_plus_one) {
    std::mt19937_64 random(3);
    for (int i = 0; i < 20000; ++i) {
        // Unshifted draws would have 19 or 20 digits about 95 percent of the time; the random
        // shift brings in the short lengths too.
        const std::uint64_t v = random() >> (random() % 64);
        const std::string expected = std::to_string(v);
        const int n = static_cast<int>(expected.size());
        char buffer[32];
        ASSERT_TRUE(TK::format_uint64(v, buffer, n + 1)) << v;
        ASSERT_EQ(buffer, expected);
        ASSERT_FALSE(TK::format_uint64(v, buffer, n)) << v;

        // Keeps the low 32 bits, so the same draw also yields negative values: 4294967295 becomes
        // -1.
        const auto s = static_cast<std::int32_t>(v);
        const std::string signed_expected = std::to_string(s);
        ASSERT_TRUE(TK::format_int(s, buffer, static_cast<int>(signed_expected.size()) + 1));
        ASSERT_EQ(buffer, signed_expected);
    }
}

TEST(int_text, returns_the_scratch_text) {
    char scratch[32];
    EXPECT_STREQ(TK::int_text(scratch, INT_MIN), "-2147483648");
    // The result is the caller's own array, so the next call with that array replaces the text.
    EXPECT_EQ(TK::int_text(scratch, 42), scratch);
    EXPECT_STREQ(TK::uint64_text(scratch, 18446744073709551615u), "18446744073709551615");
    EXPECT_STREQ(TK::number_format_error, "<number format error>");
}

TEST(format_hex, table) {
    struct row {
        std::uint32_t value;
        int width;
        const char* text;
    };
    // The width is an exact digit count: 0x1234 is padded to "001234" at 6 and refused, not cut,
    // at 2.
    const row rows[] = {
        {0, 8, "00000000"},          {0, 1, "0"},         {0x1A2B3C4D, 8, "1a2b3c4d"},
        {0x1234, 2, "false"},        {0x1234, 4, "1234"}, {0x1234, 6, "001234"},
        {0xFFFFFFFF, 8, "ffffffff"}, {0x10, 1, "false"},  {0xf, 1, "f"},
    };
    for (const row& r : rows) {
        char buffer[10];
        std::memset(buffer, '#', sizeof buffer);
        const bool fit = TK::format_hex(buffer, r.value, r.width);
        // After a refusal the buffer is all '#' without a NUL, so it must not be read as a string.
        EXPECT_EQ(fit ? std::string(buffer) : "false", r.text) << r.value << " in " << r.width;
        if (!fit) {
            EXPECT_EQ(buffer[0], '#') << "nothing is written when the value does not fit";
        }
    }
}

std::jmp_buf escape;
int ouch_line = 0;

[[noreturn]] void recording_hook(const wchar_t* file, int line) {
    // A failure reported from another source file is stored as -1, so it cannot pass for the
    // expected one.
    ouch_line = std::wcscmp(file, TK::format_site::source) == 0 ? line : -1;
    std::longjmp(escape, 1);
}

TEST(format_hex, a_width_outside_1_to_8_is_an_assertion_failure) {
    const TK::ouch_hook before = TK::set_ouch_hook(recording_hook);
    for (const int width : {0, 9, -1}) {
        char buffer[16];
        // Cleared for each width, so one that raises nothing cannot pass with the line left by the
        // width before.
        ouch_line = 0;
        if (setjmp(escape) == 0)
            TK::format_hex(buffer, 1, width);
        EXPECT_EQ(ouch_line, TK::format_site::width_out_of_range) << "width " << width;
    }
    TK::set_ouch_hook(before);
}

TEST(parse_int, table) {
    struct row {
        const char* text;
        std::int32_t value;
        int length;
    };
    // Length 0 means no number was read, which tells a refusal from "-0" with length 2. 5000000000
    // would wrap to the positive 705032704 in 32 bits, so a check of the sign alone would miss
    // that overflow.
    const row rows[] = {
        {"  +12x", 12, 5},
        {"2147483647", 2147483647, 10},
        {"-2147483647", -2147483647, 11},
        {"2147483648", 0, 0},
        {"5000000000", 0, 0},
        {"-2147483648", 0, 0},
        {"99999999999999999999", 0, 0},
        {"", 0, 0},
        {"+", 0, 0},
        {"-", 0, 0},
        {"- 5", 0, 0},
        {"x1", 0, 0},
        {"\t\n\f\r 7", 7, 6},
        {"\v7", 0, 0}, // vertical tab is not a blank here
        {"-0", 0, 2},
        {"000000000000000000012", 12, 21},
        {"12.5", 12, 2},
    };
    for (const row& r : rows) {
        int length = -1;
        EXPECT_EQ(TK::parse_int(r.text, length), r.value) << '"' << r.text << '"';
        EXPECT_EQ(length, r.length) << '"' << r.text << '"';
    }
}

TEST(parse_int, reads_back_what_format_int_wrote) {
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const auto v = static_cast<std::int32_t>(random() >> (random() % 32));
        // format_int writes INT_MIN, but parse_int refuses it, so this value has no round trip.
        if (v == INT_MIN)
            continue;
        char buffer[16];
        ASSERT_TRUE(TK::format_int(v, buffer, sizeof buffer));
        int length = 0;
        ASSERT_EQ(TK::parse_int(buffer, length), v);
        ASSERT_EQ(length, static_cast<int>(std::strlen(buffer)));
    }
}

} // namespace
