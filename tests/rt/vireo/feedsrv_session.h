#pragma once

// One connection to the real feedsrv, started through feedcat's host library, with the data API
// simulator answering inside it. The simulator takes its scenario from the environment, which
// feedsrv inherits from this process, and writes every call it receives to a call log that the
// tests read once feedsrv has exited.

#include "tests/rt/proxy/e2e_host.h"

#include <string>
#include <string_view>
#include <vector>

namespace vireo_test {

using e2e::patience_ms;

// One line of the protocol as the host receives it.
inline std::string log_line(std::string_view text) {
    return "log 'vireo:\t\t" + std::string(text) + "'\r\n";
}
inline std::string state_msg(std::string_view text) {
    return "state_msg '" + std::string(text) + "'\r\n";
}

// Whether the simulator answers as a local server in its own process (CV_SIM_FORM=local, set by
// the test command's second run) rather than inside feedsrv.
bool local_server();

// A failed call's state message: its text, ": " and what the system says about `hr`.
std::string call_failed(std::string_view what, long hr);

// The log lines of a start that went well, up to the wait for "Connected".
inline std::string started_lines() {
    return log_line("Creating IVireoDesktopDateAPI...\\n") + log_line("Calling OleRun...\\n") +
           log_line("Initializing IVireoDesktopDataAPI...\\n") + log_line("Initialize successful");
}
inline const std::string started = started_lines();

// "Connected" and the list's set-up that follows it (the "up" line comes after).
inline std::string connected_lines() {
    return log_line("IVireoDesktopDataAPIEvents->OnStatusChanged Connected\\n") +
           log_line("Creating IRtList...\\n") + log_line("Setting IRtList source...\\n") +
           log_line("Starting updates...\\n");
}
inline const std::string connected = connected_lines();

class feedsrv_session : public e2e::connection {
public:
    // Starts feedsrv with the simulator in `mode` following `script`.
    explicit feedsrv_session(const std::string& script, const char* mode = "scripted");
    ~feedsrv_session();

    // What the simulator logged, one call per line; complete once feedsrv has exited.
    std::vector<std::string> calls() const;
    // Only the lines that start with `prefix`.
    std::vector<std::string> calls(std::string_view prefix) const;

private:
    feedsrv_session(std::wstring log_path, const std::string& script, const char* mode);

    std::wstring log_path_;
};

} // namespace vireo_test
