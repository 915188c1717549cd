#pragma once

#include <string>
#include <vector>

// The guarded regions crash_victim commits its faults in: names of these tests' own, so that a
// report that names a program's region cannot pass for one of theirs.
inline constexpr const wchar_t* victim_main_region = L"crash victim main thread";
inline constexpr const wchar_t* victim_event_region = L"crash_victim::on_event";

// Runs crash_victim (beside the test executable) with one fault case and collects what it left.
struct victim_run {
    unsigned exit_code = 0;
    std::string error_output; // the bytes it wrote to its standard error
    bool ended = true;        // false: it had to be stopped after a minute
};

// What the child's standard error is: a pipe read as it is written, a pipe nobody reads until the
// child has ended, a pipe whose read end is closed at once (broken), or none at all.
enum class error_channel { read, unread, closed, none };

struct victim_options {
    error_channel error = error_channel::read;
    std::wstring program; // another copy of crash_victim (empty: the one beside the tests)
};

victim_run run_victim(const char* fault, const victim_options& options = {});

// The path of the crash_victim beside the tests.
std::wstring victim_program();

// Splits a stack trace (the text after "Stack trace:\n") into its lines and checks that each is a
// frame line "0x<address> module!symbol + offset" (either name may be "<unknown>").
std::vector<std::string> frame_lines(const std::string& trace);

// How reports name a function of an unnamed namespace (crash_victim keeps its faults in one): the
// program database of a clang build qualifies it so; the DWARF of a GCC build does not.
#ifdef __clang__
const std::string unnamed_namespace = "`anonymous namespace'::";
#else
const std::string unnamed_namespace;
#endif

// Address width in reports: 16 hexadecimal digits on x64, 8 on x86.
constexpr int address_digits = sizeof(void*) * 2;
