// The simulator's call log: one line per call, event and destruction, appended to the file named
// by CV_SIM_LOG so that tests can assert what the client did (line formats in sim/README.md).
#pragma once

#include <windows.h>

#include <string>

#include "W/handle.h"

namespace SIM {

class call_log {
public:
    explicit call_log(const std::wstring& path); // empty path: log nothing
    call_log(const call_log&) = delete;
    call_log& operator=(const call_log&) = delete;

    void write(const std::string& line);
    // "<line> -> 0x80004005" for a failure, the line alone for S_OK.
    void write(const std::string& line, HRESULT hr);

private:
    W::owned_handle file_;
};

std::string hex_hresult(HRESULT hr);

// One line to the log file of the object created last (for the DLL's own unload).
void remember_log_path(const std::wstring& path);
void write_to_last_log(const std::string& line);

} // namespace SIM
