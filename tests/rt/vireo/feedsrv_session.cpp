/*
 * Runs one feedsrv per session and reads back what the simulator logged. A session picks a fresh
 * log path, passes it with mode and script through environment variables, and hands the started
 * process to the base connection. The variables must be set before the start, since the child
 * takes its copy of the environment then. Tests afterwards read the log file by that path.
 */
#include "tests/rt/vireo/feedsrv_session.h"

#include "W/error_text.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace vireo_test {

std::string call_failed(std::string_view what, long hr) {
    W::wide_text text = W::system_error_text(static_cast<std::uint32_t>(hr));
    return state_msg(std::string(what) + ": " + FH::wide_to_utf8(text.c_str()));
}

// Only the exact value "local" counts; with the variable unset the buffer stays empty and the
// answer is false.
bool local_server() {
    wchar_t form[16] = L"";
    GetEnvironmentVariableW(L"CV_SIM_FORM", form, 16);
    return std::wstring_view(form) == L"local";
}

namespace {

// A call log of its own for every session of this process.
std::wstring new_log_path() {
    static int count = 0;
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    std::wstring path = directory;
    path += L"feedsrv_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(++count) + L".log";
    // Process ids are reused, so a file left by an earlier run could otherwise pass for this
    // session's calls.
    DeleteFileW(path.c_str());
    return path;
}

// feedsrv reads none of these; the simulator inside it does.
std::unique_ptr<FH::proxy_process> start_feedsrv(const std::wstring& log_path,
                                                 const std::string& script, const char* mode) {
    SetEnvironmentVariableW(L"CV_SIM_MODE", FH::utf8_to_wide(mode).c_str());
    SetEnvironmentVariableW(L"CV_SIM_SCRIPT", FH::utf8_to_wide(script).c_str());
    SetEnvironmentVariableW(L"CV_SIM_LOG", log_path.c_str());
    return e2e::start(FH::misbehave::none, FH::next_to_this_program(FH::own_width_proxy));
}

} // namespace

feedsrv_session::feedsrv_session(const std::string& script, const char* mode)
    : feedsrv_session(new_log_path(), script, mode) {}

// The base is initialised before log_path_, so start_feedsrv has used the path before it is moved
// from.
feedsrv_session::feedsrv_session(std::wstring log_path, const std::string& script, const char* mode)
    : e2e::connection(start_feedsrv(log_path, script, mode)), log_path_(std::move(log_path)) {}

feedsrv_session::~feedsrv_session() {
    end(); // feedsrv holds the log open until it has ended
    DeleteFileW(log_path_.c_str());
}

// Reads the file anew each time, so a test can poll it while feedsrv runs. A log that can't be
// opened gives an empty list, just like one without calls.
std::vector<std::string> feedsrv_session::calls() const {
    std::vector<std::string> lines;
    std::ifstream file{std::filesystem::path(log_path_)};
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> feedsrv_session::calls(std::string_view prefix) const {
    std::vector<std::string> lines = calls();
    std::erase_if(lines, [prefix](const std::string& line) { return !line.starts_with(prefix); });
    return lines;
}

} // namespace vireo_test
