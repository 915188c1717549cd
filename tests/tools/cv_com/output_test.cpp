#include "tools/cv_com/output.h"

#include <gtest/gtest.h>

#include "rt/vireo/vireo_api.h"
#include "tests/tools/cv_com/test_support.h"
#include "tools/cv_com/cv_com.h"

namespace CVCOM {
namespace {

using CVCOM_TEST::utf8;

TEST(hresult_text, gives_the_code_and_the_system_text_when_there_is_one) {
    // A Win32 error has a text on every system; the line end of the message is dropped.
    std::wstring denied = hresult_text(static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(denied.rfind(L"0x80070005 ", 0), 0u) << utf8(denied);
    EXPECT_GT(denied.size(), 11u);
    EXPECT_NE(denied.back(), L'\n');
    EXPECT_NE(denied.back(), L' ');
    // A code the system has no text for.
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA0FF1234)), L"0xA0FF1234");
    // COM's own codes may or may not have a text (Wine has none); the code always comes first.
    EXPECT_EQ(hresult_text(REGDB_E_CLASSNOTREG).rfind(L"0x80040154", 0), 0u);
}

TEST(verdict_line, names_each_exit_code) {
    EXPECT_EQ(verdict_line(L"probe", exit_not_connected),
              L"probe: not connected within the wait time (exit code -7)\n");
    EXPECT_EQ(verdict_line(L"status", exit_ok), L"status: ok (exit code 0)\n");
    for (int code = exit_internal_error; code <= exit_usage; ++code) {
        EXPECT_EQ(verdict_line(L"x", code).find(L"unexpected"), std::wstring::npos) << code;
    }
}

TEST(guid_text, is_upper_case_in_braces) {
    EXPECT_EQ(guid_text(vireo::clsid_data_api), L"{70B3E69B-E207-412E-8A27-E94A01F96728}");
}

} // namespace
} // namespace CVCOM
