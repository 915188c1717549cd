// The launcher end to end: the real program, bound to the real library, in a child process.
#include <gtest/gtest.h>
#include <string>
#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ole2.h>

#include "tests/support/child_process.h"
#include "tests/tools/cv_com/test_support.h"

namespace {

using namespace CVCOM_TEST;

// The output goes to a temporary file, not a pipe: the tool may open a window.
CHILD::run run_tool(const std::wstring& args) {
    CHILD::options o;
#ifdef _WIN64
    o.program = bin_dir() + L"cv_com_tool-64.exe";
#else
    o.program = bin_dir() + L"cv_com_tool.exe";
#endif
    o.arguments = args;
    o.output = CHILD::capture::file;
    o.errors = CHILD::capture::to_output;
    return CHILD::start_and_wait(o);
}

std::wstring clsid_arg(const GUID& clsid) {
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    return std::wstring(L"--clsid ") + text;
}

TEST(cv_com_tool, exit_code_is_what_the_library_returns) {
    simulator_class simulator; // its default scenario connects
    const struct {
        std::wstring args;
        int exit_code;
        const char* shown;
    } cases[] = {
        {L"--help", 0, "exit codes:\r\n"},
        {L"frobnicate", 1, "unknown command: frobnicate\r\n"},
        {L"status " + clsid_arg(unregistered_clsid), -1,
         "status: class not registered (exit code -1)\r\n"},
        {L"probe --wait 5000 " + clsid_arg(simulator_clsid), 0,
         "OnStatusChanged: Connected (1) after "},
        {L"probe " + clsid_arg(unregistered_clsid), -1, "CoCreateInstance: FAILED 0x80040154"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.args));
        CHILD::run run = run_tool(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    }
}

} // namespace
