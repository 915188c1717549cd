/*
 * Checks growth, ownership and text conversion in the narrow and wide buffers, and the UTF-8
 * decoder on its own. Capacity leaves out the terminator, and -1 marks a buffer without storage,
 * unlike 0, which is storage for the terminator alone. The two `contents` overloads copy a buffer
 * into a vector by its length, so embedded NULs count in comparisons. Conversion rows check the
 * result flag and the output together, because a conversion that returns false may still have
 * appended text.
 */
#include "TK/text_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

namespace {

using TK::wide_unit;
using bytes = std::vector<unsigned char>;
using units = std::vector<std::uint16_t>;

bytes contents(const TK::text_buffer& b) {
    // Read as unsigned so that 0xC3 compares equal to the table's 0xC3 even where char is signed.
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    // A new or freed buffer has null data, which counts as empty here.
    return p ? bytes(p, p + b.length()) : bytes();
}

units contents(const TK::wide_text_buffer& b) {
    units u;
    for (int i = 0; i < b.length(); ++i)
        u.push_back(std::uint16_t(b.data()[i]));
    return u;
}

std::vector<wide_unit> wide(const units& u) {
    std::vector<wide_unit> w;
    for (std::uint16_t x : u)
        w.push_back(wide_unit(x));
    // The added 0 is not part of the row's size. It also gives an empty row a real array to point
    // at.
    w.push_back(0);
    return w;
}

std::string narrow(const bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(text_buffer, new_buffer_has_no_storage_until_c_str) {
    TK::text_buffer b;
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(b.capacity(), -1);
    // Neither length, capacity nor data may allocate, so these checks have to come before c_str,
    // which does.
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_STREQ(b.c_str(), "");
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_NE(b.data(), nullptr);
}

// Appends of `count` bytes in sequence and the capacity after each.
struct growth_step {
    int count;
    int capacity;
};
// A step that does not fit takes the larger of the need and twice the old capacity. From a new
// buffer, 2 bytes give 2; one more needs 3 and doubles to 4; ten more need 13, above 8, and get
// exactly 13; one more doubles to 26. An empty append changes nothing.
const std::initializer_list<growth_step> growth = {{2, 2}, {1, 4}, {10, 13}, {1, 26}, {0, 26}};

TEST(text_buffer, grows_to_need_first_then_doubles) {
    TK::text_buffer b;
    std::string expected;
    for (growth_step s : growth) {
        // The letter depends on the position ('a', 'c', 'd', 'n' for the first four steps), so a
        // piece copied to the wrong place shows up.
        std::string piece(std::size_t(s.count), char('a' + expected.size() % 26));
        // A count of 1 goes through the single-character overload, so both ways of appending have
        // to follow the same growth rule.
        if (s.count == 1)
            b.append(piece[0]);
        else
            b.append(piece.c_str());
        expected += piece;
        EXPECT_EQ(b.capacity(), s.capacity) << "after " << expected.size() << " bytes";
        EXPECT_EQ(b.length(), int(expected.size()));
        EXPECT_EQ(b.data()[b.length()], '\0');
    }
    EXPECT_EQ(b.c_str(), expected);
}

TEST(wide_text_buffer, grows_like_the_narrow_buffer) {
    TK::wide_text_buffer b;
    int length = 0;
    for (growth_step s : growth) {
        // The piece has no terminator, so it needs the overload with a count. In the last step it
        // is empty and its data() may be null, which a count of 0 has to allow.
        std::vector<wide_unit> piece(std::size_t(s.count), wide_unit('w'));
        if (s.count == 1)
            b.append(piece[0]);
        else
            b.append(piece.data(), s.count);
        length += s.count;
        EXPECT_EQ(b.capacity(), s.capacity);
        EXPECT_EQ(b.length(), length);
        EXPECT_EQ(b.data()[length], 0);
    }
}

TEST(text_buffer, span_copies_nul_bytes_and_clear_keeps_storage) {
    TK::text_buffer b;
    b.append("a\0b", 3);
    // The expected string needs its count too; without it, it would stop at the NUL and be just
    // "a".
    EXPECT_EQ(narrow(contents(b)), std::string("a\0b", 3));
    b.append("cdefgh");
    // Taken after the last growth, because an append that reallocates moves the text.
    const char* storage = b.data();
    int capacity = b.capacity();
    b.clear();
    EXPECT_EQ(b.length(), 0);
    EXPECT_STREQ(b.c_str(), "");
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.capacity(), capacity);
    b.append("xy");
    EXPECT_EQ(b.data(), storage);
}

// Unlike free, clear leaves a readable empty string behind, so a new buffer goes from capacity -1
// to 0.
TEST(text_buffer, clear_on_a_new_buffer_allocates_the_terminator) {
    TK::text_buffer b;
    b.clear();
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_STREQ(b.data(), "");
}

TEST(text_buffer, take_storage_hands_over_the_text_and_empties_the_buffer) {
    // The empty text matters: even then the caller must get a real, terminated block and not null.
    for (const char* text : {"", "hello"}) {
        TK::text_buffer b;
        b.append(text);
        // Ownership passes to the caller, who releases the block with delete[].
        char* taken = b.take_storage();
        ASSERT_NE(taken, nullptr);
        EXPECT_STREQ(taken, text);
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(b.length(), 0);
        EXPECT_EQ(b.capacity(), -1);
        b.append("again"); // the buffer is usable and owns fresh storage
        EXPECT_STREQ(b.c_str(), "again");
        EXPECT_NE(b.data(), taken);
        // Released only after the address comparison; freed earlier, the block could be handed out
        // again for "again" and the two addresses would match.
        delete[] taken;
    }
}

TEST(text_buffer, free_returns_to_the_empty_state) {
    TK::text_buffer b;
    b.append("text");
    b.free();
    // This is the state of a new buffer, with -1 for no storage, where clear would have kept the
    // block.
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), -1);
    EXPECT_EQ(b.length(), 0);
    TK::wide_text_buffer w;
    w.append_ascii("text");
    w.free();
    EXPECT_EQ(w.data(), nullptr);
    EXPECT_EQ(w.capacity(), -1);
}

TEST(text_buffer, reserve_keeps_the_text_and_never_shrinks) {
    TK::text_buffer b;
    b.append("abc");
    b.reserve(100);
    EXPECT_EQ(b.capacity(), 100);
    EXPECT_STREQ(b.c_str(), "abc");
    // A request below the capacity is ignored, so reserve never cuts the text or moves to a
    // smaller block.
    b.reserve(5);
    EXPECT_EQ(b.capacity(), 100);
}

TEST(text_buffer, write_space_keeps_only_what_is_committed) {
    TK::text_buffer b;
    char* to = b.write_space(10); // a new buffer gets storage
    std::memcpy(to, "xyz", 3);
    // Commit takes the end of what was written, not a count: to + 3 makes the length 3, whatever
    // was asked for.
    b.commit(to + 3);
    EXPECT_EQ(b.length(), 3);
    EXPECT_STREQ(b.c_str(), "xyz");
    EXPECT_GE(b.capacity(), 10);

    int capacity = b.capacity();
    // Three bytes are in use, so a request for the whole capacity cannot fit and the storage
    // moves. The old `to` is stale from here and is replaced by the result.
    to = b.write_space(capacity); // more than is left: grows, the text stays
    EXPECT_STREQ(b.data(), "xyz");
    std::memset(to, 'a', std::size_t(capacity));
    // All the space was filled, but one byte is committed. The text ends after that 'a', so commit
    // has to put the terminator over the next one.
    b.commit(to + 1);
    EXPECT_EQ(b.length(), 4);
    EXPECT_STREQ(b.c_str(), "xyza");
    b.commit(b.write_space(0)); // nothing written, nothing changed
    EXPECT_STREQ(b.c_str(), "xyza");
}

TEST(text_buffer, appending_its_own_text_survives_the_reallocation) {
    TK::text_buffer b;
    b.append("abcd");
    // The source lies in the buffer's own storage, which is full at 4, so the append reallocates
    // while still needing the old bytes. Releasing the old block before the copy would read freed
    // memory.
    b.append(b.data(), b.length());
    // Starts in the middle of "abcdabcd" and adds "cdabcd", which needs 14 bytes and grows the
    // buffer again.
    b.append(b.data() + 2);
    EXPECT_STREQ(b.c_str(), "abcdabcdcdabcd");

    TK::wide_text_buffer w;
    w.append_ascii("xy");
    w.append(w.data());
    w.append(w.data(), w.length());
    EXPECT_EQ(contents(w), (units{'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y'}));
}

TEST(text_buffer, code_points_as_utf8) {
    struct row {
        std::uint32_t code_point;
        bool result;
        bytes encoded;
    };
    // The rows sit on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
    // and 0x10000. 0xE9 splits into 3 and 0x29, giving 0xC0 + 3 = 0xC3 and 0x80 + 0x29 = 0xA9.
    // Zero and values above 0x10FFFF are refused.
    const row rows[] = {
        {0, false, {}},
        {0x110000, false, {}},
        {0xFFFFFFFF, false, {}},
        {0x41, true, {0x41}},
        {0x7F, true, {0x7F}},
        {0x80, true, {0xC2, 0x80}},
        {0xE9, true, {0xC3, 0xA9}},
        {0x7FF, true, {0xDF, 0xBF}},
        {0x800, true, {0xE0, 0xA0, 0x80}},
        {0x20AC, true, {0xE2, 0x82, 0xAC}},
        {0xD800, true, {0xED, 0xA0, 0x80}}, // surrogates are encoded like any other value
        {0xFFFF, true, {0xEF, 0xBF, 0xBF}},
        {0x10000, true, {0xF0, 0x90, 0x80, 0x80}},
        {0x1F600, true, {0xF0, 0x9F, 0x98, 0x80}},
        {0x10FFFF, true, {0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (const row& r : rows) {
        TK::text_buffer b;
        // The leading '>' shows that a refused code point leaves the earlier text alone and that
        // an accepted one goes after it.
        b.append('>');
        EXPECT_EQ(b.append_code_point(r.code_point), r.result) << std::hex << r.code_point;
        bytes expected{'>'};
        expected.insert(expected.end(), r.encoded.begin(), r.encoded.end());
        EXPECT_EQ(contents(b), expected) << std::hex << r.code_point;
    }
}

TEST(text_buffer, utf16_to_utf8) {
    struct row {
        units in;
        bool result;
        bytes out;
    };
    // A pair combines as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00): 0xD83D 0xDE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate becomes U+FFFD, the bytes EF BF
    // BD, and conversion goes on with a false result. A high surrogate in last place gets no
    // replacement.
    const row rows[] = {
        {{}, true, {}},
        {{0x41, 0xD83D, 0xDE00}, true, {0x41, 0xF0, 0x9F, 0x98, 0x80}},
        {{0x41, 0xD800}, false, {0x41}},
        {{0xDC00}, false, {0xEF, 0xBF, 0xBD}},
        {{0xE9, 0x20AC, 0xDBFF, 0xDFFF},
         true,
         {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF4, 0x8F, 0xBF, 0xBF}},
        {{0x41, 0, 0x42}, true, {0x41, 0x42}}, // a 0 unit appends nothing
        // The unit after an unpaired high surrogate is converted on its own.
        {{0xD800, 0x41}, false, {0xEF, 0xBF, 0xBD, 0x41}},
        {{0xD800, 0xD83D, 0xDE00}, false, {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80}},
        // Later units keep their own code points after an unpaired surrogate.
        {{0xDC00, 0x42, 0xE9}, false, {0xEF, 0xBF, 0xBD, 0x42, 0xC3, 0xA9}},
        // A high surrogate at the end stops at once, even after earlier replacements.
        {{0xDC00, 0x43, 0xD83D}, false, {0xEF, 0xBF, 0xBD, 0x43}},
    };
    for (const row& r : rows) {
        TK::text_buffer b;
        std::vector<wide_unit> in = wide(r.in);
        EXPECT_EQ(b.append_utf16(in.data(), int(r.in.size())), r.result);
        EXPECT_EQ(contents(b), r.out);
    }
}

TEST(wide_text_buffer, utf8_to_utf16) {
    struct row {
        const char* in;
        bool result;
        units out;
    };
    // Some literals are split because a hex escape takes every hex digit that follows: "\xFFB"
    // would be one escape, not 0xFF and B. Above 0xFFFF the value is split into a pair: 0x10FFFF -
    // 0x10000 = 0xFFFFF gives 0xDBFF and 0xDFFF.
    const row rows[] = {
        {"", true, {}},
        {"A\xFF"
         "B",
         false,
         {0x41, 0xFFFD, 0x42}},
        {"\xF0\x9F\x98\x80", true, {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}},
        {"\xC3\xA9\xE2\x82\xAC", true, {0xE9, 0x20AC}},
        {"\xED\xA0\x80", false, {0xFFFD}},         // surrogate value, consumed whole
        {"\xF4\x90\x80\x80", false, {0xFFFD}},     // 0x110000
        {"\xF8\x88\x80\x80\x80", false, {0xFFFD}}, // five-byte form
        {"\xE2\x82"
         "A",
         false,
         {0xFFFD, 0xFFFD, 0x41}},   // each byte of a cut sequence is skipped on its own
        {"\xC3", false, {0xFFFD}},  // cut short by the terminator
        {"\xC1\x81", true, {0x41}}, // overlong forms pass as decoded
    };
    for (const row& r : rows) {
        TK::wide_text_buffer b;
        EXPECT_EQ(b.append_utf8(r.in), r.result) << r.in;
        EXPECT_EQ(contents(b), r.out) << r.in;
    }
}

TEST(decode_utf8, sequences_of_one_to_six_bytes) {
    struct row {
        const char* in;
        bool result;
        std::uint32_t code_point;
        int length;
    };
    // The decoder is laxer than the buffers: surrogates, overlong zero and forms of five or six
    // bytes all decode, so range checks are left to its callers. E2 82 AC gives 0x2000 + 0x80 +
    // 0x2C = 0x20AC. On failure the cursor stays where it was, and a caller that loops has to step
    // over the byte itself.
    const row rows[] = {
        {"A", true, 0x41, 1},
        {"\xC3\xA9", true, 0xE9, 2},
        {"\xC0\x80", true, 0, 2},
        {"\xE2\x82\xAC", true, 0x20AC, 3},
        {"\xED\xA0\x80", true, 0xD800, 3},
        {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"\xF7\xBF\xBF\xBF", true, 0x1FFFFF, 4},
        {"\xF8\x88\x80\x80\x80", true, 0x200000, 5},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", true, 0x7FFFFFFF, 6},
        {"\x80", false, 0, 0},
        {"\xFE\x80", false, 0, 0},
        {"\xFF", false, 0, 0},
        {"\xE2\x82", false, 0, 0}, // the NUL ends the attempt
        {"\xE2"
         "A\x82",
         false, 0, 0},
    };
    for (const row& r : rows) {
        const char* cursor = r.in;
        std::uint32_t c = 12345;
        EXPECT_EQ(TK::decode_utf8(cursor, c), r.result) << r.in;
        EXPECT_EQ(cursor - r.in, r.length) << r.in;
        // The output value is checked only on success; the 0 in the failing rows is filler.
        if (r.result) {
            EXPECT_EQ(c, r.code_point) << r.in;
        }
    }
}

TEST(wide_text_buffer, ascii_decimal_and_wide_text) {
    TK::wide_text_buffer b;
    b.append_ascii("n=");
    // Written as a subtraction because 2147483648 does not fit an int, so a minus sign before it
    // would not make an int constant.
    b.append_decimal(-2147483647 - 1);
    b.append(wide_unit(' '));
    b.append_decimal(0);
    // Passed without a count, so the 0 ends the text and is not appended.
    const wide_unit tail[] = {' ', 0x20AC, 0};
    b.append(tail);
    units expected;
    for (char c : std::string("n=-2147483648 0 "))
        expected.push_back(std::uint16_t(c));
    expected.push_back(0x20AC);
    EXPECT_EQ(contents(b), expected);
    EXPECT_EQ(b.c_str()[b.length()], 0);
}

TEST(wide_text_buffer, c_str_on_a_new_buffer_allocates_the_terminator) {
    TK::wide_text_buffer b;
    EXPECT_EQ(b.c_str()[0], 0);
    EXPECT_EQ(b.capacity(), 0);
}

TEST(wide_text_buffer, reserve_beyond_an_int_count_fails_and_keeps_the_text) {
    TK::wide_text_buffer b;
    b.append_ascii("keep");
    const wide_unit* storage = b.data();
    // With the terminator, INT_MAX units would need one more than an int can count. The request
    // has to fail before the old storage is touched, as the checks below confirm.
    EXPECT_THROW(b.reserve(INT_MAX), std::bad_alloc);
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_EQ(contents(b), (units{'k', 'e', 'e', 'p'}));
    b.reserve(-5); // below the capacity: nothing to do
    EXPECT_EQ(b.capacity(), 4);
}

} // namespace
