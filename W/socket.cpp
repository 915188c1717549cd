/*
 * Wraps Winsock calls and turns their status into a bool or a small result code. winsock_startup
 * must succeed before the others are used. After a failed socket call the reason stays in the
 * thread's last Winsock error, so last_socket_error must be asked on the same thread before
 * another call replaces it.
 */
#include "W/socket.h"

#include <ws2tcpip.h>

namespace W {

bool winsock_startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

bool winsock_cleanup() {
    return WSACleanup() == 0;
}

socket_handle socket_from_protocol_info(WSAPROTOCOL_INFOW& info) {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, &info, 0, 0);
    if (s != INVALID_SOCKET)
        // Any process started later must not keep the connection open behind our back.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

bool set_non_blocking(socket_handle socket, bool on) {
    // An interrupted call is tried again; any other error ends the loop.
    for (;;) {
        u_long value = on ? 1 : 0;
        if (ioctlsocket(socket, FIONBIO, &value) == 0)
            return true;
        if (WSAGetLastError() != WSAEINTR)
            return false;
    }
}

bool set_no_delay(socket_handle socket) {
    BOOL on = TRUE;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

bool set_send_buffer(socket_handle socket, int bytes) {
    return setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0;
}

// Must directly follow the transfer, as it reads the thread's last error. A result of 0 passes
// through unchanged.
static int transfer_result(int result) {
    if (result != SOCKET_ERROR)
        return result;
    return WSAGetLastError() == WSAEWOULDBLOCK ? socket_would_block : socket_failed;
}

int socket_recv(socket_handle socket, void* buffer, int n) {
    int result;
    do
        result = recv(socket, static_cast<char*>(buffer), n, 0);
    while (result == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
    return transfer_result(result);
}

// May take fewer than n bytes; the count is returned as it is, and sending the rest is up to the
// caller.
int socket_send(socket_handle socket, const void* buffer, int n) {
    int result;
    do
        result = send(socket, static_cast<const char*>(buffer), n, 0);
    while (result == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
    return transfer_result(result);
}

// Replaces the socket's earlier selection: net_read | net_close (17) becomes FD_READ | FD_CLOSE,
// and 0 cancels it. WSAEventSelect also makes the socket non-blocking, and it can be made blocking
// again only after the selection is cancelled.
bool event_select(socket_handle socket, HANDLE event, int net_flags) {
    static const struct {
        int net;
        long fd;
    } bits[] = {{net_read, FD_READ},
                {net_write, FD_WRITE},
                {net_connect, FD_CONNECT},
                {net_accept, FD_ACCEPT},
                {net_close, FD_CLOSE}};
    long events = 0;
    for (const auto& bit : bits)
        if (net_flags & bit.net)
            events |= bit.fd;
    return WSAEventSelect(socket, event, events) == 0;
}

bool shutdown_send(socket_handle socket) {
    return shutdown(socket, SD_SEND) == 0;
}

int close_socket(socket_handle socket) {
    return closesocket(socket);
}

int last_socket_error() {
    return WSAGetLastError();
}

} // namespace W
