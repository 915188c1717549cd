/*
 * Checks who owns the characters of a wide_text through copying, reserving and moving, and that
 * null stays distinct from empty text.
 */
#include "W/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(wide_text, owns_a_copy_null_means_no_text_and_reserve_gives_room_for_the_nul) {
    wchar_t source[] = L"caf\u00e9";
    W::wide_text text(source);
    source[0] = L'X';
    EXPECT_EQ(std::wstring(text.c_str()), L"caf\u00e9");
    EXPECT_NE(text.c_str(), source);

    text.assign(nullptr);
    EXPECT_EQ(text.c_str(), nullptr);

    wchar_t* room = text.reserve(3);
    // Index 3 is valid because reserve(3) adds space for the NUL.
    room[0] = L'a', room[1] = L'b', room[2] = L'c', room[3] = 0;
    W::wide_text moved(std::move(text));
    EXPECT_EQ(text.c_str(), nullptr);
    EXPECT_EQ(std::wstring(moved.c_str()), L"abc");
    // A moved-from object can be assigned again.
    text.assign(L"");
    EXPECT_EQ(std::wstring(text.c_str()), L"");
}

} // namespace
