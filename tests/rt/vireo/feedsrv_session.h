#pragma once

// One connection to the real feedsrv, started through feedcat's host library, with the data API
// simulator answering inside it. The simulator takes its scenario from the environment, which
// feedsrv inherits from this process, and writes every call it receives to a call log that the
// tests read once feedsrv has exited.

#include "tools/feedcat/feedhost.h"
#include "tools/feedcat/host_socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vireo_test {

// Generous: the first process of a cold Wine prefix takes seconds to start.
constexpr unsigned patience_ms = 20000;

// One line of the protocol as the host receives it.
inline std::string log_line(std::string_view text) {
    return "log 'vireo:\t\t" + std::string(text) + "'\r\n";
}
inline std::string state_msg(std::string_view text) {
    return "state_msg '" + std::string(text) + "'\r\n";
}

// A failed call's state message: its text, ": " and what the system says about `hr`.
std::string call_failed(std::string_view what, long hr);

// The log lines of a start that went well, up to the wait for "Connected".
inline const std::string started =
    log_line("Creating IVireoDesktopDateAPI...\\n") + log_line("Calling OleRun...\\n") +
    log_line("Initializing IVireoDesktopDataAPI...\\n") + log_line("Initialize successful");

// "Connected" and the list's set-up that follows it (the "up" line comes after).
inline const std::string connected =
    log_line("IVireoDesktopDataAPIEvents->OnStatusChanged Connected\\n") +
    log_line("Creating IRtList...\\n") + log_line("Setting IRtList source...\\n") +
    log_line("Starting updates...\\n");

class feedsrv_session {
public:
    // Starts feedsrv with the simulator in `mode` following `script`.
    explicit feedsrv_session(const std::string& script, const char* mode = "scripted");
    ~feedsrv_session();

    bool ok() const { return proxy_ != nullptr; }
    FH::proxy_process& proxy() { return *proxy_; }

    void send(std::string_view bytes);
    // The next bytes from feedsrv are exactly `bytes`.
    void expect(std::string_view bytes);
    // Receives until `text` has come, and skips everything up to its end.
    void skip_past(std::string_view text);
    // The host ends its side first, as a host does that is done.
    void half_close();

    // Everything after the last expectation, up to feedsrv's close, is exactly `tail`; feedsrv
    // then exits with `exit_code` and without a report.
    void closes_with(std::string_view tail, long exit_code = 0);

    // What the simulator logged, one call per line; complete once feedsrv has exited.
    std::vector<std::string> calls() const;
    // Only the lines that start with `prefix`.
    std::vector<std::string> calls(std::string_view prefix) const;

private:
    std::unique_ptr<FH::proxy_process> proxy_;
    std::wstring log_path_;
    std::string received_;
    std::size_t seen_ = 0;
};

} // namespace vireo_test
