// The launcher end to end: the real program, bound to the real library, in a child process.
#include <gtest/gtest.h>
#include <string>
#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ole2.h>

#include "tests/tools/cv_com/test_support.h"
#include "tools/feedcat/start_process.h"

namespace {

using namespace CVCOM_TEST;

struct run_result {
    int exit_code = 0x7FFFFFFF;
    std::string output; // standard output and standard error together
};

// The output goes to a temporary file, not a pipe: under Wine the child's first window starts the
// desktop process, which inherits every inheritable handle and would keep a pipe open for good.
run_result run_tool(const std::wstring& args) {
    run_result result;
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"cvc", 0, name);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create the output file";
        return result;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = output;
    si.hStdError = output;
#ifdef _WIN64
    std::wstring exe = bin_dir() + L"cv_com_tool-64.exe";
#else
    std::wstring exe = bin_dir() + L"cv_com_tool.exe";
#endif
    std::wstring command = L"\"" + exe + L"\" " + args;
    PROCESS_INFORMATION pi{};
    if (!FH::start_process(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &si, &pi)) {
        ADD_FAILURE() << "cannot start " << utf8(exe) << ": error " << GetLastError();
        CloseHandle(output);
        return result;
    }
    // A safeguard against a hung child, not a speed limit.
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the tool did not end";
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The child wrote through a duplicate of this handle, which shares its file position.
    SetFilePointer(output, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        result.output.append(buffer, got);
    }
    CloseHandle(output);
    return result;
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
        run_result run = run_tool(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    }
}

} // namespace
