/*
 * Checks that text for reports stays within its buffer: the first test appends the same pieces at
 * several capacities, the second converts UTF-16 to UTF-8 with varying room. Both expect a
 * shortened result when space runs out.
 */
#include "W/report_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(report_text, keeps_what_fits_and_stays_terminated) {
    struct row {
        int capacity;
        std::wstring expected;
    } rows[] = {
        {1, L""},
        {4, L"Abo"},
        {7, L"Abort\n"},
        {64, L"Abort\n-12 caf\u00e9\U0001F600\uFFFD\uFFFDx"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.capacity);
        wchar_t storage[64];
        std::fill(std::begin(storage), std::end(storage), L'#');
        // The capacity includes the terminating NUL: 7 holds the six characters of "Abort\n", and
        // 1 leaves room for no text.
        W::report_text text(storage, r.capacity);
        // a lone surrogate encoded as UTF-8, and a byte that starts nothing
        text.append(L"Abort").append(L'\n').append_decimal(-12).append_ascii(" caf");
        // The three bytes ED A0 80 give one U+FFFD and FF gives another; the x after them must
        // still arrive.
        text.append_utf8("\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80\xFFx");
        EXPECT_EQ(std::wstring(text.c_str()), r.expected);
        EXPECT_EQ(text.length(), static_cast<int>(r.expected.size()));
        text.clear();
        EXPECT_EQ(std::wstring(text.c_str()), L"");
    }
}

TEST(report_text, utf8_of_writes_whole_characters_only) {
    const wchar_t units[] = L"a\u00e9\u20ac\U0001F600\xD800z";
    const int count = static_cast<int>(std::wcslen(units));
    const std::string all = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBDz";
    // Characters end at bytes 1, 3, 6, 10, 13 and 14. With room 9 the four-byte character would
    // end at 10, so output stops at 6.
    struct row {
        int room;
        std::string expected;
    } rows[] = {
        {0, ""},
        {2, "a"},
        {3, all.substr(0, 3)},
        {5, all.substr(0, 3)},
        {9, all.substr(0, 6)},
        {10, all.substr(0, 10)},
        {100, all},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.room);
        char out[100];
        int written = W::utf8_of(units, count, out, r.room);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(written)), r.expected);
    }
}

} // namespace
