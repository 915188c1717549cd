/*
 * Checks how stack traces are written, from single numbers up to a whole trace. The first two
 * tests format into a local buffer, the second after loading this program's own symbols. The last
 * runs a child that crashes in deep recursion and examines the report it leaves on standard error.
 */
#include "W/stack_trace.h"

#include "W/fatal.h"
#include "victim.h"

#include <dbghelp.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// A null text gives an empty string.
std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text && *text; ++text)
        result += static_cast<char>(*text); // the texts checked here are ASCII
    return result;
}

// The value has its top bit set and fits in 32 bits: on x64 it must be padded with eight zeros,
// not sign-extended to ffffffff89abcdef.
TEST(stack_trace, addresses_have_the_full_pointer_width_and_codes_eight_digits) {
    wchar_t storage[64];
    W::report_text text(storage, 64);
    W::append_address(text, static_cast<std::uintptr_t>(0x89abcdefu));
    text.append(L' ');
    W::append_hex8(text, 0xc0000094u);
    std::string expected =
        sizeof(void*) == 8 ? "0x0000000089abcdef 0xc0000094" : "0x89abcdef 0xc0000094";
    EXPECT_EQ(narrow(text.c_str()), expected);
}

// Volatile, so the compiler has to keep the increment and the function has code behind its entry.
volatile int after_call = 0;

// Inlining could leave no separate function whose address and symbol can be looked up.
[[gnu::noinline]] void traced_function() {
    after_call = after_call + 1; // something to point at past the entry
}

// The walk itself is exercised by every report of fatal_test.cpp and crash_test.cpp.
TEST(stack_trace, describe_address_names_module_and_symbol_or_says_unknown) {
    HANDLE process = GetCurrentProcess();
    ASSERT_EQ(W::load_symbols(process), 0u);
    auto function = reinterpret_cast<std::uintptr_t>(&traced_function);
    struct row {
        // A return address points behind its call, which may be the last instruction of a
        // function, so the address itself could belong to the next one. For function + 3 the
        // lookup uses function + 2, while the printed offset stays 3.
        std::uint64_t address;
        bool return_address; // looked up one byte earlier, the offset still from the address
        std::string description;
    } rows[] = {
        {W::debug_address(function), false,
         "w_tests.exe!" + unnamed_namespace + "traced_function + 0"},
        {W::debug_address(function + 3), false,
         "w_tests.exe!" + unnamed_namespace + "traced_function + 3"},
        {W::debug_address(function + 3), true,
         "w_tests.exe!" + unnamed_namespace + "traced_function + 3"},
        {W::debug_address(0x10), false, "<unknown>!<unknown>"},
    };
    for (const row& r : rows) {
        wchar_t storage[1100];
        W::report_text text(storage, 1100);
        W::describe_address(text, process, r.address, r.return_address);
        EXPECT_EQ(narrow(text.c_str()), r.description);
    }
    // Releases the symbol handler for this process, so a later load can start afresh.
    SymCleanup(process);
}

TEST(stack_trace, a_deep_stack_is_cut_after_256_frames) {
    victim_run run = run_victim("deep");
    EXPECT_EQ(run.exit_code, W::fatal_exit_code);
    const std::string& report = run.error_output;
    std::size_t start = report.find("Stack trace:\n");
    ASSERT_NE(start, std::string::npos) << report;
    // 13 is the length of "Stack trace:\n"; frame_lines expects the text behind that heading.
    std::vector<std::string> lines = frame_lines(report.substr(start + 13));
    // 256 frames plus the closing "..." line. Index 255 is the last frame, and finding it still
    // inside the recursion shows that the limit ended the walk, not the bottom of the stack.
    ASSERT_EQ(lines.size(), 257u);
    EXPECT_EQ(lines.back(), "...");
    EXPECT_NE(lines[255].find("crash_victim.exe!" + unnamed_namespace + "deep + "),
              std::string::npos)
        << lines[255];
    EXPECT_EQ(report.substr(report.size() - 4), "...\n");
}

} // namespace
