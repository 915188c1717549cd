/*
 * Sends and receives over a socket, with a limit on each wait for input. The receiving loops turn
 * their timeout into one fixed deadline and give receive_some only what remains of it, so data
 * that trickles in does not restart the clock. Bytes gather in one string across reads, and the
 * first result that is not positive ends the loop.
 */
#include "host/host_socket.h"

#include <windows.h>

namespace FH {

bool send_all(SOCKET socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // send takes an int length, so the size is capped before the cast: 70000 bytes are offered
        // as 65536 first.
        int chunk = bytes.size() > 65536 ? 65536 : static_cast<int>(bytes.size());
        int sent = send(socket, bytes.data(), chunk, 0);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(sent);
    }
    return true;
}

int receive_some(SOCKET socket, std::string& out, unsigned timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    // 1500 ms becomes 1 second and 500000 microseconds.
    timeval limit{static_cast<long>(timeout_ms / 1000),
                  static_cast<long>(timeout_ms % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0)
        return receive_timed_out;
    if (ready < 0)
        return receive_failed;
    char buffer[8192];
    int got = recv(socket, buffer, sizeof buffer, 0);
    if (got > 0)
        out.append(buffer, got);
    // A proxy that closes while input from the host is still unread resets the connection, and
    // the reset may discard lines that arrived but were not yet read: not an orderly end.
    if (got < 0)
        return WSAGetLastError() == WSAECONNRESET ? receive_reset : receive_failed;
    return got;
}

unsigned remaining(ULONGLONG deadline) {
    ULONGLONG now = GetTickCount64();
    // Compared first because the unsigned subtraction would wrap once the deadline has passed.
    return now >= deadline ? 0 : static_cast<unsigned>(deadline - now);
}

std::string receive_until_closed(SOCKET socket, unsigned timeout_ms, int& end) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    std::string out;
    while ((end = receive_some(socket, out, remaining(deadline))) > 0) {
    }
    return out;
}

std::string receive_until_closed(SOCKET socket, unsigned timeout_ms, bool& closed) {
    int end;
    std::string out = receive_until_closed(socket, timeout_ms, end);
    closed = end == receive_closed;
    return out;
}

bool receive_until(SOCKET socket, std::string& out, std::string_view text, unsigned timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    // The search covers what `out` already holds, so nothing is read when the text is there from
    // the start.
    while (out.find(text) == std::string::npos)
        if (receive_some(socket, out, remaining(deadline)) <= 0)
            return false;
    return true;
}

} // namespace FH
