/*
 * Runs the crash program as a child process and hands back its exit code and error output, then
 * helps tests take apart the stack trace in that output. run_victim prepares the environment and
 * the capture mode, starts the child and waits for it; frame_lines works on the text afterwards.
 */
#include "victim.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <regex>
#include <vector>

#include "tests/support/child_process.h"

namespace {

// This process's environment without DISPLAY, so that a message box can never appear on a real
// screen and block the run, and with Wine silent.
std::vector<wchar_t> child_environment() {
    // The block is a run of NUL-terminated "NAME=value" entries closed by one more NUL.
    std::vector<wchar_t> block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
        // Compared without regard to case, as Windows treats variable names. The "=" keeps longer
        // names such as DISPLAYX in the block.
        if (_wcsnicmp(entry, L"WINEDEBUG=", 10) == 0 || _wcsnicmp(entry, L"DISPLAY=", 8) == 0)
            continue;
        block.insert(block.end(), entry, entry + std::wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(strings);
    const wchar_t debug[] = L"WINEDEBUG=-all";
    // The array size counts the literal's NUL, so the entry arrives terminated; the push_back
    // below ends the block.
    block.insert(block.end(), debug, debug + sizeof debug / sizeof debug[0]);
    block.push_back(0);
    return block;
}

CHILD::capture capture_of(error_channel channel) {
    switch (channel) {
    case error_channel::read:
        return CHILD::capture::pipe;
    case error_channel::unread:
        return CHILD::capture::unread;
    case error_channel::closed:
        return CHILD::capture::broken;
    default:
        return CHILD::capture::none;
    }
}

} // namespace

std::wstring victim_program() {
    return CHILD::beside_this_program(L"crash_victim.exe");
}

victim_run run_victim(const char* fault, const victim_options& options) {
    CHILD::options o;
    o.program = options.program.empty() ? victim_program() : options.program;
    for (const char* c = fault; *c; ++c)
        o.arguments += static_cast<wchar_t>(*c);
    std::vector<wchar_t> environment = child_environment();
    // Only a pointer is passed, so the vector must live until start_and_wait returns.
    o.environment = environment.data();
    o.output = CHILD::capture::none;
    o.errors = capture_of(options.error);
    // One minute; a child that has to be stopped then is reported through ended.
    o.timeout_ms = 60000;
    CHILD::run child = CHILD::start_and_wait(o);
    victim_run run;
    run.exit_code = static_cast<unsigned>(child.exit_code);
    run.error_output = child.errors;
    run.ended = child.ended;
    return run;
}

// Checks with EXPECT, so a malformed line fails the test but the lines are still returned. An
// empty trace gives no lines.
std::vector<std::string> frame_lines(const std::string& trace) {
    static const std::regex frame("0x[0-9a-f]{" + std::to_string(address_digits) +
                                  "} [^!\\n]+!(.+ \\+ [0-9]+|<unknown>)");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < trace.size()) {
        // For "a\nb\n" the line ends are found at 1 and 3, and start reaches 4, the size, without
        // adding an empty last line.
        std::size_t end = trace.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every frame line ends with a line feed";
        if (end == std::string::npos)
            end = trace.size();
        lines.push_back(trace.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The cut mark is accepted only as the last line; anywhere else it fails the frame
        // pattern.
        if (i + 1 == lines.size() && lines[i] == "...")
            continue;
        EXPECT_TRUE(std::regex_match(lines[i], frame)) << "frame line: " << lines[i];
    }
    return lines;
}
