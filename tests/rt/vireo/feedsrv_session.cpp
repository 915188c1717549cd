#include "tests/rt/vireo/feedsrv_session.h"

#include "W/error_text.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vireo_test {

std::string call_failed(std::string_view what, long hr) {
    W::wide_text text = W::system_error_text(static_cast<std::uint32_t>(hr));
    return state_msg(std::string(what) + ": " + FH::wide_to_utf8(text.c_str()));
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
    DeleteFileW(path.c_str());
    return path;
}

} // namespace

feedsrv_session::feedsrv_session(const std::string& script, const char* mode)
    : log_path_(new_log_path()) {
    // feedsrv reads none of these; the simulator inside it does.
    SetEnvironmentVariableW(L"CV_SIM_MODE", FH::utf8_to_wide(mode).c_str());
    SetEnvironmentVariableW(L"CV_SIM_SCRIPT", FH::utf8_to_wide(script).c_str());
    SetEnvironmentVariableW(L"CV_SIM_LOG", log_path_.c_str());
    FH::start_options options;
    options.program =
        FH::next_to_this_program(sizeof(void*) == 8 ? L"feedsrv-64.exe" : L"feedsrv.exe");
    options.errors = FH::error_output::capture;
    options.greeting_timeout_ms = patience_ms;
    FH::start_failure failure;
    proxy_ = FH::start_proxy(options, failure);
    EXPECT_TRUE(proxy_) << failure.text;
}

feedsrv_session::~feedsrv_session() {
    proxy_.reset();
    DeleteFileW(log_path_.c_str());
}

void feedsrv_session::send(std::string_view bytes) {
    EXPECT_TRUE(FH::send_all(proxy_->socket(), bytes));
}

void feedsrv_session::expect(std::string_view bytes) {
    while (received_.size() < seen_ + bytes.size())
        if (FH::receive_some(proxy_->socket(), received_, patience_ms) <= 0)
            break;
    EXPECT_EQ(received_.substr(seen_, bytes.size()), bytes);
    seen_ = std::min(received_.size(), seen_ + bytes.size());
}

void feedsrv_session::skip_past(std::string_view text) {
    std::size_t at;
    while ((at = received_.find(text, seen_)) == std::string::npos)
        if (FH::receive_some(proxy_->socket(), received_, patience_ms) <= 0)
            break;
    ASSERT_NE(at, std::string::npos) << "never came: " << text;
    seen_ = at + text.size();
}

void feedsrv_session::half_close() {
    shutdown(proxy_->socket(), SD_SEND);
}

void feedsrv_session::closes_with(std::string_view tail, long exit_code) {
    bool closed = false;
    received_ += FH::receive_until_closed(proxy_->socket(), patience_ms, closed);
    EXPECT_TRUE(closed) << "feedsrv did not close the connection";
    EXPECT_EQ(received_.substr(seen_), tail);
    seen_ = received_.size();
    EXPECT_EQ(proxy_->wait_exit(patience_ms), exit_code);
    if (exit_code == 0) {
        EXPECT_EQ(proxy_->captured_errors(), "");
    }
}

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
