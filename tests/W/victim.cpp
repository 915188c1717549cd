#include "victim.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <regex>
#include <vector>

#include "W/start_process.h"

namespace {

// This process's environment without DISPLAY, so that a message box can never appear on a real
// screen and block the run, and with Wine silent.
std::vector<wchar_t> child_environment() {
    std::vector<wchar_t> block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
        if (_wcsnicmp(entry, L"WINEDEBUG=", 10) == 0 || _wcsnicmp(entry, L"DISPLAY=", 8) == 0)
            continue;
        block.insert(block.end(), entry, entry + std::wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(strings);
    const wchar_t debug[] = L"WINEDEBUG=-all";
    block.insert(block.end(), debug, debug + sizeof debug / sizeof debug[0]);
    block.push_back(0);
    return block;
}

} // namespace

std::wstring victim_program() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring result(path, length);
    return result.substr(0, result.find_last_of(L"\\/") + 1) + L"crash_victim.exe";
}

victim_run run_victim(const char* fault, const victim_options& options) {
    victim_run run;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = options.error == error_channel::none ? nullptr : write_end;
    const std::wstring program = options.program.empty() ? victim_program() : options.program;
    std::wstring command = L"\"" + program + L"\" ";
    for (const char* c = fault; *c; ++c)
        command += static_cast<wchar_t>(*c);
    std::vector<wchar_t> environment = child_environment();
    PROCESS_INFORMATION process{};
    BOOL started = W::start_process(nullptr, command.data(), nullptr, nullptr, TRUE,
                                    CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                                    &startup, &process);
    CloseHandle(write_end);
    if (options.error == error_channel::closed) {
        CloseHandle(read_end);
        read_end = nullptr;
    }
    EXPECT_TRUE(started) << "cannot start crash_victim: " << GetLastError();
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        if (options.error == error_channel::read)
            while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
                run.error_output.append(buffer, got);
        // A generous limit only so that a hung child fails the test instead of the whole run.
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
            run.ended = false;
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        // What stayed in the pipe of a reader that came too late.
        if (options.error == error_channel::unread)
            while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &got, nullptr) && got > 0 &&
                   ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
                run.error_output.append(buffer, got);
        EXPECT_TRUE(run.ended) << "crash_victim " << fault << " did not end";
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        run.exit_code = code;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (read_end)
        CloseHandle(read_end);
    return run;
}

std::vector<std::string> frame_lines(const std::string& trace) {
    static const std::regex frame("0x[0-9a-f]{" + std::to_string(address_digits) +
                                  "} [^!\\n]+!(.+ \\+ [0-9]+|<unknown>)");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < trace.size()) {
        std::size_t end = trace.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every frame line ends with a line feed";
        if (end == std::string::npos)
            end = trace.size();
        lines.push_back(trace.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i + 1 == lines.size() && lines[i] == "...")
            continue;
        EXPECT_TRUE(std::regex_match(lines[i], frame)) << "frame line: " << lines[i];
    }
    return lines;
}
