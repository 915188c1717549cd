/*
 * Checks the conversions between BSTRs, wide text and UTF-8, and the owners narrow_text and
 * owned_bstr. A BSTR carries its length and may contain NULs, and the conversions treat that
 * differently: the wide copy keeps every unit, while the UTF-8 one stops at the first NUL.
 * Malformed input in either direction throws, which outcome turns into the name of the result.
 */
#include "W/com_bstr.h"

#include "com_test_values.h"
#include "owner_cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using test::outcome;
using test::units;
using W::owned_bstr;

TEST(com_bstr, make_bstr_from_wide_text_copies_every_unit) {
    owned_bstr text(W::make_bstr(L"ab\x00e9"));
    EXPECT_EQ(units(text.get()), L"ab\x00e9");
    owned_bstr empty(W::make_bstr(L""));
    // The pointer is checked first because SysStringLen also gives 0 for null, so the length alone
    // would not tell an allocated empty BSTR from none.
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

TEST(com_bstr, make_bstr_from_utf8_is_strict) {
    // The four-byte row is U+1F600: less 0x10000 that leaves 0xF600, whose upper ten bits 0x3D and
    // lower ten 0x200 make the pair D83D DE00.
    struct row {
        const char* utf8;
        const wchar_t* units; // null: E_UNEXPECTED
    } rows[] = {
        {"", L""},
        {"A\xC3\xA9", L"A\x00e9"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
        {"A\xFF", nullptr},            // not UTF-8 at all
        {"\xED\xA0\x80", nullptr},     // an encoded surrogate
        {"\xF4\x90\x80\x80", nullptr}, // beyond U+10FFFF
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.utf8);
        std::wstring made;
        // outcome carries narrow text only, so the wide result leaves the lambda through the
        // captured variable.
        std::string result = outcome([&] {
            owned_bstr text(W::make_bstr(r.utf8));
            made = units(text.get());
            return std::string("ok");
        });
        EXPECT_EQ(result, r.units ? "ok" : "E_UNEXPECTED");
        if (r.units) {
            EXPECT_EQ(made, r.units);
        }
    }
}

TEST(com_bstr, bstr_to_wide_copies_all_units_and_gives_empty_text_for_null) {
    EXPECT_STREQ(W::bstr_to_wide(nullptr).c_str(), L"");
    owned_bstr empty(W::make_bstr(L""));
    EXPECT_STREQ(W::bstr_to_wide(empty.get()).c_str(), L"");

    struct row {
        std::wstring units;
    } rows[] = {{std::wstring(L"a\0b", 3)}, {std::wstring(L"\0b", 2)}, {std::wstring(L"\0", 1)}};
    for (const row& r : rows) {
        // The length is passed explicitly, as SysAllocString would stop at the first NUL.
        owned_bstr embedded(SysAllocStringLen(r.units.data(), static_cast<UINT>(r.units.size())));
        W::wide_text copy = W::bstr_to_wide(embedded.get());
        // every unit, then the terminator
        EXPECT_EQ(std::wstring(copy.c_str(), r.units.size() + 1), r.units + L'\0');
    }
}

TEST(com_bstr, bstr_to_text_converts_up_to_the_first_nul_and_rejects_malformed_utf16) {
    struct row {
        const wchar_t* units;
        UINT count;
        const char* expected; // or the name of the thrown result
    } rows[] = {
        {L"\x00e9", 1, "\xC3\xA9"},
        {L"\xD83D\xDE00", 2, "\xF0\x9F\x98\x80"},
        {L"a\0b", 3, "a"},
        {L"", 0, ""},
        {L"\xD800", 1, "E_UNEXPECTED"},  // high surrogate at the end
        {L"\xD800x", 2, "E_UNEXPECTED"}, // high surrogate without its pair
        {L"x\xDC00", 2, "E_UNEXPECTED"}, // low surrogate alone
    };
    for (const row& r : rows) {
        owned_bstr text(SysAllocStringLen(r.units, r.count));
        EXPECT_EQ(outcome([&] { return std::string(W::bstr_to_text(text.get()).c_str()); }),
                  r.expected);
    }
    // Null gives allocated empty text here, unlike a default-constructed narrow_text, whose
    // c_str() is null.
    W::narrow_text none = W::bstr_to_text(nullptr);
    ASSERT_NE(none.c_str(), nullptr);
    EXPECT_STREQ(none.c_str(), "");
}

TEST(com_bstr, narrow_text_copies_exactly_the_given_bytes_and_moves_its_block) {
    W::narrow_text text;
    EXPECT_EQ(text.c_str(), nullptr);
    text.assign("abcdef", 3);
    EXPECT_STREQ(text.c_str(), "abc");
    text.assign("x\0y", 3);
    // A string comparison would end at the embedded NUL; comparing four bytes covers the three
    // given and the terminator that assign adds.
    EXPECT_EQ(std::memcmp(text.c_str(), "x\0y\0", 4), 0);

    // Equal addresses after each move show that the block itself changed hands and was not copied.
    const char* block = text.c_str();
    W::narrow_text moved(std::move(text));
    EXPECT_EQ(moved.c_str(), block);
    EXPECT_EQ(text.c_str(), nullptr);
    text = std::move(moved);
    EXPECT_EQ(text.c_str(), block);
}

// A freed BSTR is gone memory: its cases check what the owner holds, not that it was freed.
struct bstr_probe {
    static constexpr bool tells_closed = false;
    static BSTR none() { return nullptr; }

    BSTR make() { return SysAllocString(L"owned"); }
    bool open(BSTR text) const { return units(text) == L"owned"; }
};

TEST(owned_bstr, holds_and_hands_over_its_text) {
    bstr_probe probe;
    test::run_owner_cases<W::owned_bstr>(probe);
}

} // namespace
