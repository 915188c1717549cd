/*
 * Starts the proxy as a child process and hands it one end of a loopback connection through its
 * standard input. start_proxy makes the socket pair and the pipes, spawns the child, checks its
 * greeting, echoes it and sends a duplicated socket description, while the host keeps the other
 * end. The child's pipe ends are inheritable only during the spawn, under one process-wide lock.
 * Captured standard error is gathered by a thread, and errors_ belongs to that thread until it is
 * joined.
 */
#include "host/start_proxy.h"

#include "W/error_text.h"
#include "W/start_process.h"
#include "host/wire.h"

#include <ws2tcpip.h>

#include <mutex>
#include <utility>
#include <vector>

namespace FH {

// The structure goes down the pipe as raw bytes, so both programs must agree on its size; a
// different layout stops the build here.
static_assert(sizeof(WSAPROTOCOL_INFOW) == 628, "the proxy reads a 628-byte socket description");

namespace {

// Must run straight after the failing call, before another call can replace the thread's last
// Winsock error.
std::string socket_failure(const char* call) {
    return std::string(call) + " failed: " + system_text(WSAGetLastError());
}

// Wine hands every inheritable handle to a child whatever the handle list says, so nothing of the
// host may be inheritable except the child's own pipe ends while CreateProcessW runs.
SOCKET new_socket() {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A connected loopback pair: `host` stays here, `child` is handed to the proxy. Connections from
// anyone else who reaches the listener first are refused.
bool socket_pair(W::owned_socket& host, W::owned_socket& child, std::string& error) {
    W::owned_socket listener(new_socket());
    if (listener.get() == INVALID_SOCKET)
        return error = socket_failure("socket"), false;
    // Port 0 from the zeroed structure lets the system choose a free port; getsockname then writes
    // the chosen one back into `address` for the connect below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 4) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return error = socket_failure("listen on loopback"), false;

    host.reset(new_socket());
    if (host.get() == INVALID_SOCKET)
        return error = socket_failure("socket"), false;
    // The connection completes in the listen queue, so a single thread can connect first and
    // accept afterwards.
    if (connect(host.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return error = socket_failure("connect"), false;
    sockaddr_in own{};
    length = sizeof own;
    if (getsockname(host.get(), reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return error = socket_failure("getsockname"), false;

    // The peer's address and port must equal the host end's own. A stranger's connection is
    // replaced on the next pass; the right one may come as late as the eighth.
    for (int attempt = 0; attempt < 8; ++attempt) {
        sockaddr_in peer{};
        length = sizeof peer;
        child.reset(accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length));
        if (child.get() == INVALID_SOCKET)
            return error = socket_failure("accept"), false;
        SetHandleInformation(reinterpret_cast<HANDLE>(child.get()), HANDLE_FLAG_INHERIT, 0);
        if (same_address(peer, own))
            return true;
    }
    error = "accept: the loopback listener was reached by another program";
    return false;
}

// Quotes the program so that a path with blanks stays one argument. The arguments follow
// untouched, so their quoting is the caller's: C:\a b\p.exe with -v gives "C:\a b\p.exe" -v.
std::wstring quoted_command_line(const start_options& options) {
    std::wstring line = L"\"" + options.program + L"\"";
    if (!options.arguments.empty())
        line += L" " + options.arguments;
    return line;
}

// Only one child's pipe ends may be inheritable at any moment in this process.
std::mutex spawn_lock;

bool spawn(const start_options& options, HANDLE in, HANDLE out, HANDLE err,
           PROCESS_INFORMATION& info, std::string& error) {
    std::vector<HANDLE> inherited;
    for (HANDLE h : {in, out, err})
        if (h != nullptr)
            inherited.push_back(h);

    // The first call fails by design and only reports the size needed. `storage` and `inherited`
    // must outlive the process start, because the attribute list lives in the first and points
    // into the second.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return error = "InitializeProcThreadAttributeList failed: " + system_text(GetLastError()),
               false;
    // Real Windows honours the list; Wine does not, hence the inheritance flags below.
    bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                            inherited.data(), inherited.size() * sizeof(HANDLE),
                                            nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = listed ? attributes : nullptr;
    std::wstring command = quoted_command_line(options);

    // Without the lock, a child started by another call at this moment could inherit these pipe
    // ends too, and closing them here would no longer end the pipe for the other side.
    std::lock_guard<std::mutex> lock(spawn_lock);
    for (HANDLE h : inherited)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    BOOL started = W::start_process(options.program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                    listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                    &startup.StartupInfo, &info);
    // Saved at once, because the calls below may replace the last error.
    DWORD code = GetLastError();
    for (HANDLE h : inherited)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    DeleteProcThreadAttributeList(attributes);
    if (!started)
        return error = "cannot start " + wide_to_utf8(options.program.c_str()) + ": " +
                       system_text(code),
               false;
    CloseHandle(info.hThread);
    return true;
}

// Reads the greeting line from the proxy's standard output, waiting at most `timeout_ms`.
// Anonymous pipes cannot time out a read, so the pipe is peeked between short process waits.
bool read_greeting(HANDLE out, HANDLE process, unsigned timeout_ms, std::string& greeting,
                   std::string& error) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (greeting.find('\n') == std::string::npos) {
        DWORD available = 0;
        // The peek fails once the write end is gone; what has arrived by then decides which
        // message is given.
        if (!PeekNamedPipe(out, nullptr, 0, nullptr, &available, nullptr)) {
            error = greeting.empty() ? "the proxy closed its standard output without a greeting"
                                     : "the proxy's greeting ends without a line end";
            return false;
        }
        if (available == 0) {
            if (GetTickCount64() >= deadline)
                return error = "no greeting from the proxy within " + std::to_string(timeout_ms) +
                               " ms",
                       false;
            // Pauses for up to 5 ms; the end of the process cuts the wait short and the pipe is
            // looked at again.
            WaitForSingleObject(process, 5);
            continue;
        }
        char buffer[256];
        // The room shrinks by what was already read: after 200 bytes at most 56 more are taken,
        // and 256 bytes without a line feed are refused.
        DWORD room = static_cast<DWORD>(sizeof buffer - greeting.size());
        DWORD got = 0;
        if (room == 0)
            return error = "the proxy's greeting is longer than 255 bytes", false;
        if (!ReadFile(out, buffer, available < room ? available : room, &got, nullptr))
            return error = "reading the proxy's greeting failed: " + system_text(GetLastError()),
                   false;
        greeting.append(buffer, got);
    }
    // Eight bytes are the six of the prefix plus CR LF. The line end is looked for at the very end
    // of what was read, so a stray x after it fails the check.
    if (greeting.compare(0, 6, "proxy ") != 0 || greeting.size() < 8 ||
        greeting.compare(greeting.size() - 2, 2, "\r\n") != 0)
        return error = "unexpected greeting from the proxy: \"" +
                       std::string(strip_line_end(greeting)) + "\"",
               false;
    return true;
}

bool write_all(HANDLE in, const void* bytes, DWORD count, const char* what, std::string& error) {
    DWORD written = 0;
    if (WriteFile(in, bytes, count, &written, nullptr) && written == count)
        return true;
    error = std::string("writing the ") + what + " to the proxy failed: " +
            (written == count ? system_text(GetLastError()) : "short write");
    return false;
}

// The echo and the socket description, or the requested fault instead.
bool answer_greeting(const start_options& options, HANDLE in, const std::string& greeting,
                     SOCKET child, DWORD pid, std::string& error) {
    std::string echo = greeting;
    switch (options.mode) {
    case misbehave::close_without_echo:
        return true;
    case misbehave::short_echo:
        echo.resize(echo.size() / 2);
        break;
    case misbehave::bad_echo:
        // The third-last byte is the one before CR LF. It becomes 2 if it was 1 and otherwise 1,
        // so it is sure to change: proxy 17 is echoed as proxy 11. read_greeting has made sure
        // that the position exists.
        echo[echo.size() - 3] = echo[echo.size() - 3] == '1' ? '2' : '1';
        break;
    default:
        break;
    }
    if (!write_all(in, echo.data(), static_cast<DWORD>(echo.size()), "greeting echo", error))
        return false;
    if (options.mode == misbehave::short_echo || options.mode == misbehave::bad_echo ||
        options.mode == misbehave::no_description)
        return true;

    WSAPROTOCOL_INFOW description{};
    // The description is made for one process id, so this step can only follow the spawn.
    if (WSADuplicateSocketW(child, pid, &description) != 0)
        return error = socket_failure("WSADuplicateSocketW"), false;
    DWORD size = options.mode == misbehave::short_description ? 100 : sizeof description;
    if (!write_all(in, &description, size, "socket description", error))
        return false;
    return options.mode != misbehave::extra_byte || write_all(in, "x", 1, "extra byte", error);
}

// Reads the proxy's standard error until the pipe ends, or until the proxy has ended and nothing
// is left in the pipe. The end of the pipe alone is not enough: a process that the proxy started
// (under Wine, the desktop process started by its first window) may hold a copy of the write end
// for much longer than the proxy runs.
void read_errors(HANDLE pipe, HANDLE process, std::string& errors) {
    char buffer[512];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return; // every write end is closed
        if (available == 0) {
            // The wait on the process doubles as the polling interval. Once it has ended, the
            // second peek catches bytes written between the first peek and the exit.
            if (WaitForSingleObject(process, 10) != WAIT_OBJECT_0)
                continue;
            // Whatever the proxy wrote before it ended is in the pipe by now.
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
                return;
        }
        DWORD got = 0;
        DWORD wanted = available < sizeof buffer ? available : DWORD(sizeof buffer);
        if (!ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0)
            return;
        errors.append(buffer, got);
    }
}

} // namespace

std::unique_ptr<proxy_process> start_proxy(const start_options& options, start_failure& failure) {
    // Reset first, because `error` refers to its text. Locals are destroyed in reverse order, so
    // on an early return the sockets declared after `proxy` go before its destructor calls
    // WSACleanup.
    failure = start_failure();
    std::string& error = failure.text;
    std::unique_ptr<proxy_process> proxy(new proxy_process);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return error = "WSAStartup failed", nullptr;
    proxy->winsock_ = true;

    W::owned_socket host, child;
    if (!socket_pair(host, child, error))
        return nullptr;

    // The child gets in_read, out_write and err_write, and the host keeps the opposite ends. A
    // pipe that the options leave out is passed as a null handle, which spawn skips.
    W::owned_handle in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(in_read.put(), in_write.put(), nullptr, 0) ||
        (options.mode != misbehave::no_stdout &&
         !CreatePipe(out_read.put(), out_write.put(), nullptr, 0)))
        return error = "CreatePipe failed: " + system_text(GetLastError()), nullptr;
    if (options.errors == error_output::capture) {
        if (!CreatePipe(err_read.put(), err_write.put(), nullptr, 0))
            return error = "CreatePipe failed: " + system_text(GetLastError()), nullptr;
    } else if (options.errors == error_output::inherit) {
        HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
        // The duplicate is not inheritable, so spawn can switch its inheritance on and off without
        // touching the host's own standard error handle.
        if (own != nullptr && own != INVALID_HANDLE_VALUE)
            DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), err_write.put(), 0,
                            FALSE, DUPLICATE_SAME_ACCESS);
    }

    PROCESS_INFORMATION info{};
    if (!spawn(options, in_read.get(), out_write.get(), err_write.get(), info, error))
        return nullptr;
    proxy->process_.reset(info.hProcess);
    proxy->pid_ = info.dwProcessId;
    // Only the child may hold these ends, or its reads would never see the pipe closed.
    in_read.reset();
    out_write.reset();
    err_write.reset();
    if (err_read) {
        proxy->error_read_ = std::move(err_read);
        // The thread keeps a raw pointer, which stays valid because the object lives on the heap
        // and its destructor joins the thread. Both handles it reads must be set before it starts.
        proxy->error_reader_ = std::thread([p = proxy.get()] {
            read_errors(p->error_read_.get(), p->process_.get(), p->errors_);
        });
    }

    if (options.mode == misbehave::no_stdout)
        return proxy;
    if (!read_greeting(out_read.get(), proxy->process_.get(), options.greeting_timeout_ms,
                       proxy->greeting_, error) ||
        !answer_greeting(options, in_write.get(), proxy->greeting_, child.get(), proxy->pid_,
                         error)) {
        in_write.reset(); // a proxy still waiting for the echo now fails at once
        // wait_exit also joins the error reader, so the report is complete when an exit code comes
        // back. Without one the process is terminated, and the destructor run by the return below
        // waits for it.
        failure.exit_code = proxy->wait_exit(2000);
        if (failure.exit_code < 0)
            TerminateProcess(proxy->process_.get(), 1);
        else
            failure.report = proxy->captured_errors();
        error += failure.exit_code < 0 ? " (the proxy did not end; terminated)"
                                       : " (the proxy ended with exit code " +
                                             std::to_string(failure.exit_code) + ")";
        return nullptr;
    }
    in_write.reset();
    proxy->socket_ = std::move(host);
    return proxy;
}

proxy_process::~proxy_process() {
    // The connection is closed before the wait, since its end is what tells the proxy to finish,
    // and before WSACleanup. After a termination the second wait lets the process really end, so
    // that the reader can be joined.
    close_socket();
    if (process_) {
        if (wait_exit(5000) < 0)
            TerminateProcess(process_.get(), 1);
        wait_exit(5000);
    }
    // The reader waits on both handles, which the members close after it has ended.
    if (error_reader_.joinable())
        error_reader_.join();
    if (winsock_)
        WSACleanup();
}

void proxy_process::close_socket() {
    socket_.reset();
}

long proxy_process::wait_exit(unsigned timeout_ms) {
    // On a timeout the reader is left running, so captured_errors still returns nothing. Later
    // calls after the end skip the join and return the same code again.
    if (WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    // The process has ended, so the error reader ends too.
    if (error_reader_.joinable())
        error_reader_.join();
    return static_cast<long>(code);
}

std::string proxy_process::captured_errors() {
    // A joinable reader may still be appending to errors_, which has no lock, so the text is
    // withheld until the thread has been joined.
    return error_reader_.joinable() ? std::string() : errors_;
}

std::wstring next_to_this_program(const wchar_t* file) {
    return next_to_module(nullptr, file);
}

std::wstring next_to_module(HMODULE module, const wchar_t* file) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring result(path, length);
    std::size_t slash = result.find_last_of(L"\\/");
    result.erase(slash == std::wstring::npos ? 0 : slash + 1);
    return result + file;
}

std::wstring utf8_to_wide(const std::string& text) {
    // The first conversion only measures. The length is passed explicitly, so no terminator is
    // counted, and an empty text gives n = 0 and an empty result.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
    return result;
}

std::string wide_to_utf8(const wchar_t* text) {
    // With length -1 the count includes the terminator: a single two-byte character gives n = 3
    // and a string of 2. So n = 1 is an empty text and n = 0 a failure, and both return an empty
    // string.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string result(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), n, nullptr, nullptr);
    return result;
}

std::string system_text(DWORD code) {
    return wide_to_utf8(W::system_error_text(code).c_str());
}

} // namespace FH
