#pragma once

// The parent's side of the proxy's start-up: spawn the proxy with its standard input and output on
// pipes, answer its greeting and hand it one connected loopback socket. One call does all of it
// and turns every failure into one readable error; what remains is a socket speaking the line
// protocol and the proxy's process.

#include "TK/no_copy.h"
#include "W/handle.h"
#include "W/socket.h"

#include <windows.h>
#include <winsock2.h>

#include <memory>
#include <string>
#include <thread>

namespace FH {

// Ways to break the hand-over on purpose, so that tests can watch the proxy refuse it.
enum class misbehave {
    none,
    bad_echo,           // echo the greeting with its last digit changed
    short_echo,         // echo only the first half of the greeting
    close_without_echo, // close standard input after reading the greeting
    no_description,     // echo, then close without the socket description
    short_description,  // echo, then only 100 bytes of the description
    extra_byte,         // echo, description, then one more byte
    no_stdout,          // start the proxy without a standard output
};

// Where the proxy's standard error goes.
enum class error_output {
    none,    // no handle: the proxy reports fatal errors in a message box
    inherit, // this process's own standard error
    capture, // a pipe read by the host; see proxy_process::wait_exit
};

struct start_options {
    std::wstring program;   // path of the proxy executable
    std::wstring arguments; // appended to the command line after the program
    error_output errors = error_output::inherit;
    misbehave mode = misbehave::none;
    unsigned greeting_timeout_ms = 15000; // a cold Wine prefix needs several seconds
};

struct start_failure {
    std::string text;    // one line: what failed, and how the proxy ended if it did
    long exit_code = -1; // the proxy's exit code; -1 when it was not started or still runs
    std::string report;  // with error_output::capture: what the ended proxy wrote to standard error
};

// A started proxy: its process and the host's end of the socket. Closing the socket (or dropping
// the object) ends the connection; the destructor waits briefly for the process and terminates it
// when it does not end.
class proxy_process : TK::no_copy {
public:
    ~proxy_process();

    SOCKET socket() const { return socket_.get(); }
    DWORD pid() const { return pid_; }
    HANDLE process() const { return process_.get(); }
    const std::string& greeting() const { return greeting_; } // as received, with CR LF

    void close_socket();
    // The process's exit code, or -1 when it is still running after `timeout_ms`.
    long wait_exit(unsigned timeout_ms);
    // With error_output::capture: everything the proxy wrote to standard error, complete once
    // wait_exit has seen the process end.
    std::string captured_errors();

private:
    friend std::unique_ptr<proxy_process> start_proxy(const start_options&, start_failure&);
    proxy_process() = default;

    W::owned_socket socket_;
    W::owned_handle process_;
    DWORD pid_ = 0;
    std::string greeting_;
    bool winsock_ = false;
    W::owned_handle error_read_;
    std::thread error_reader_;
    std::string errors_;
};

// Starts the proxy and performs the whole hand-over. On failure returns null with `failure` set;
// a proxy still running then is terminated. In a misbehave mode the process is returned once the
// faulty hand-over was written, so that the caller can wait for its exit code and its report.
std::unique_ptr<proxy_process> start_proxy(const start_options& options, start_failure& failure);

// The directory of `module` (null: this executable) followed by `file`.
std::wstring next_to_module(HMODULE module, const wchar_t* file);
// The directory of this executable followed by `file`.
std::wstring next_to_this_program(const wchar_t* file);

// The proxy of this program's own width: a host of either width can start either proxy, but the
// data API it loads must match the proxy's width.
constexpr const wchar_t* own_width_proxy = sizeof(void*) == 8 ? L"feedsrv-64.exe" : L"feedsrv.exe";

std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const wchar_t* text);

// The system's text for an error code, as UTF-8.
std::string system_text(DWORD code);

} // namespace FH
