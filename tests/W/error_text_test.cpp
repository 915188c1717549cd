/*
 * Compares system error text with what FormatMessageW itself returns, so no message wording is
 * hard-coded, and checks the hex fallback.
 */
#include "W/error_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(system_error_text, known_code_without_the_line_end_the_system_appends) {
    wchar_t raw[1024];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, ERROR_BROKEN_PIPE, 0, raw, 1024, nullptr);
    // Zero means the call failed; stopping here keeps length - 1 from wrapping.
    ASSERT_GT(length, 2u);
    ASSERT_EQ(raw[length - 1], L'\n'); // what is to be removed is really there

    std::wstring text = W::system_error_text(ERROR_BROKEN_PIPE).c_str();
    std::wstring expected(raw, length);
    // For "ab.\r\n" the last kept index is 2, so erasing starts at 3.
    expected.erase(expected.find_last_not_of(L"\r\n ") + 1);
    EXPECT_EQ(text, expected);
    EXPECT_FALSE(text.empty());
}

TEST(system_error_text, unknown_code_is_hex_with_eight_lower_case_digits) {
    // The digits a to f in the last two rows pin the lower case.
    struct row {
        std::uint32_t code;
        const wchar_t* text;
    } rows[] = {
        {0x20001234, L"0x20001234"}, {0xdeadbeef, L"0xdeadbeef"}, {0x2000000a, L"0x2000000a"}};
    for (const row& r : rows)
        EXPECT_EQ(std::wstring(W::system_error_text(r.code).c_str()), r.text);
}

} // namespace
