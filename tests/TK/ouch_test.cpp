#include "TK/ouch.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <string>

namespace {

// The hook must not return; the test hook leaves through longjmp back into the test.
std::jmp_buf escape;
std::wstring seen_file;
int seen_line = 0;

[[noreturn]] void recording_hook(const wchar_t* file, int line) {
    seen_file = file;
    seen_line = line;
    std::longjmp(escape, 1);
}

// The sites here are the test's own: what is checked is how any site travels, not a module's.
TEST(ouch, passes_file_and_line_to_the_installed_hook_and_returns_the_previous_one) {
    TK::ouch_hook before = TK::set_ouch_hook(recording_hook);
    if (setjmp(escape) == 0)
        TK::ouch(L"tests/TK/ouch", 18);
    EXPECT_EQ(seen_file, L"tests/TK/ouch");
    EXPECT_EQ(seen_line, 18);
    EXPECT_EQ(TK::set_ouch_hook(before), &recording_hook);
}

TEST(ouch, without_a_hook_the_process_still_stops) {
    EXPECT_DEATH(TK::ouch(L"tests/TK/ouch", 112), "OUCH at tests/TK/ouch:112");
}

} // namespace
