#include "rt/proxy/server_base.h"

#include "TK/format.h"
#include "TK/ouch.h"
#include "TK/text_buffer.h"
#include "W/error_text.h"
#include "W/fatal.h"
#include "W/handle.h"
#include "rt/proxy/latency_probe.h"
#include "rt/proxy/limits.h"
#include "rt/proxy/report_sites.h"

#include <cstring>

namespace {

static_assert(sizeof(WSAPROTOCOL_INFOW) == 628, "the parent writes exactly this many bytes");

[[noreturn]] void fail(const wchar_t* message, const wchar_t* detail) {
    TK::wide_text_buffer text;
    text.append(message).append(detail);
    W::fatal_error(text.c_str());
}

[[noreturn]] void fail_with_error(const wchar_t* message, DWORD error) {
    fail(message, W::system_error_text(error).c_str());
}

// A transfer of `count` bytes where `expected` were due: the end of the pipe, a short transfer,
// or the system's reason for the failure.
void check_transfer(int count, int expected, const wchar_t* message, const wchar_t* short_text) {
    if (count == expected)
        return;
    if (count < 0)
        fail_with_error(message, GetLastError());
    fail(message, count == 0 ? L"<EOF>" : short_text);
}

// The host sees only that the connection ended; the host library reads standard error and
// names the cause. Never a message box: this is an orderly end, not a fault.
void report_output_limit() {
    static const char text[] = "Output limit: more than 64 MiB of output waited for the host; "
                               "the connection ends\r\n";
    static_assert(max_send_backlog == 64 * 1024 * 1024, "the text names the limit");
    if (HANDLE error = W::std_error_handle())
        W::write_handle(error, text, sizeof text - 1);
}

} // namespace

proxy_server_base::proxy_server_base(const char* name, int number, connection_buffers& buffers)
    : io_(buffers) {
    if (!W::winsock_startup())
        W::fatal_error(L"WSAStartup failed");
    HANDLE in = W::std_input_handle();
    HANDLE out = W::std_output_handle();

    TK::text_buffer greeting;
    char digits[32];
    greeting.append("proxy ").append(name).append(' ').append(TK::int_text(digits, number));
    greeting.append("\r\n");
    int length = greeting.length();
    if (length >= 256)
        TK::ouch(server_site::source, server_site::greeting_too_long);

    check_transfer(W::write_handle(out, greeting.c_str(), length), length,
                   L"Handshake failed [write]: ", L"<short write>");
    W::close_handle(out);
    W::set_std_output_handle(nullptr);

    char echo[256];
    check_transfer(W::read_handle(in, echo, length), length, L"Handshake failed [read]: ",
                   L"<short read>");
    if (std::memcmp(echo, greeting.c_str(), std::size_t(length)) != 0)
        W::fatal_error(L"Handshake failed: <mismatch>");

    WSAPROTOCOL_INFOW description;
    check_transfer(W::read_handle(in, &description, int(sizeof description)),
                   int(sizeof description), L"Handshake failed [sock_info read]: ",
                   L"<short read>");
    // The parent must have closed its end now: any answer but a broken pipe is a fault.
    char extra;
    if (W::read_handle(in, &extra, 1) >= 0)
        W::fatal_error(L"Handshake failed: <unexpected data>");
    DWORD error = GetLastError();
    if (error != ERROR_BROKEN_PIPE)
        fail_with_error(L"Handshake failed [read error after greeting]: ", error);
    W::close_handle(in);
    W::set_std_input_handle(nullptr);

    client_socket = W::socket_from_protocol_info(description);
    if (client_socket == INVALID_SOCKET)
        fail_with_error(L"Failed to get client socket: ", DWORD(W::last_socket_error()));
    if (!W::set_non_blocking(client_socket, true))
        W::fatal_error(L"Failed to set socket non-blocking");
    // Output goes out in whole lines after each wake-up; holding back the tail of a burst until
    // the host's acknowledgement only adds delay. A socket that refuses still works.
    W::set_no_delay(client_socket);
}

proxy_server_base::~proxy_server_base() {
    if (client_socket != INVALID_SOCKET) {
        W::close_socket(client_socket);
        client_socket = INVALID_SOCKET;
    }
    if (!W::winsock_cleanup())
        W::fatal_error(L"WSACleanup failed");
    io_.free();
}

proxy_server_base::input proxy_server_base::receive() {
    char* space = io_.receive_space();
    int result = W::socket_recv(client_socket, space, read_chunk);
    io_.received(result);
    if (result > 0 || result == W::socket_would_block)
        return input::open;
    return result == 0 ? input::ended : input::failed;
}

bool proxy_server_base::flush() {
    int length = io_.pending_length();
    if (length == 0)
        return true;
    std::int64_t started = latency_probe::send_started();
    int result = W::socket_send(client_socket, io_.pending(), length);
    latency_probe::sent(started, result);
    if (result == W::socket_would_block)
        return true;
    if (result <= 0)
        return false;
    io_.sent(result);
    return true;
}

void proxy_server_base::close_connection() {
    if (io_.backlog_exceeded())
        report_output_limit();
    ULONGLONG deadline = GetTickCount64() + closing_time_ms;
    bool output_done = false, input_done = false;
    char dropped[read_chunk];
    for (;;) {
        // A host that sends without pause is read only until the time is up.
        while (!input_done && GetTickCount64() < deadline) {
            int result = W::socket_recv(client_socket, dropped, read_chunk);
            if (result == W::socket_would_block)
                break;
            input_done = result <= 0; // the host's end, or a failure
        }
        if (!output_done) {
            if (!flush()) {
                output_done = input_done = true; // the connection is gone
            } else if (io_.pending_length() == 0) {
                W::shutdown_send(client_socket);
                output_done = true;
            }
        }
        ULONGLONG now = GetTickCount64();
        if ((output_done && input_done) || now >= deadline)
            break;
        int interest =
            (input_done ? 0 : W::net_read | W::net_close) | (output_done ? 0 : W::net_write);
        watch(interest);
        if (!W::wait_one(socket_event.handle(), int(deadline - now)))
            break;
        socket_event.reset();
    }
    W::close_socket(client_socket);
    client_socket = INVALID_SOCKET;
}

void proxy_server_base::select_events() {
    int interest = W::net_read | W::net_close;
    if (io_.pending_length() > 0)
        interest |= W::net_write;
    else if (interest == interest_)
        return;
    watch(interest);
}

void proxy_server_base::watch(int interest) {
    if (!W::event_select(client_socket, socket_event.handle(), interest))
        W::fatal_error(L"WSAEventSelect failed");
    interest_ = interest;
}
