#pragma once

#include "W/owned.h"

#include <winsock2.h>

namespace W {

// A Winsock socket handle (pointer-sized on x64); INVALID_SOCKET when there is none.
using socket_handle = SOCKET;

// A socket closed once by its owner; a failing close is ignored.
struct socket_traits {
    using type = socket_handle;
    static socket_handle none() { return INVALID_SOCKET; }
    static bool holds(socket_handle s) { return s != INVALID_SOCKET; }
    static void close(socket_handle s) { closesocket(s); }
};
using owned_socket = owned<socket_traits>;

// Event-selection bits of the server, translated to FD_* by event_select.
enum : int { net_read = 1, net_write = 2, net_connect = 4, net_accept = 8, net_close = 16 };

// Results of socket_recv / socket_send besides a byte count.
enum : int { socket_failed = -1, socket_would_block = -2 };

bool winsock_startup(); // version 2.2
bool winsock_cleanup();

// Imports a socket duplicated by another process; not inheritable. INVALID_SOCKET on failure.
socket_handle socket_from_protocol_info(WSAPROTOCOL_INFOW& info);

bool set_non_blocking(socket_handle socket, bool on);
// Sends each piece at once instead of holding a small one back until the peer has acknowledged
// the previous (TCP_NODELAY).
bool set_no_delay(socket_handle socket);
// The system's send buffer of the socket, in bytes (SO_SNDBUF).
bool set_send_buffer(socket_handle socket, int bytes);

// Bytes transferred (recv: 0 when the peer closed), socket_would_block or socket_failed.
int socket_recv(socket_handle socket, void* buffer, int n);
int socket_send(socket_handle socket, const void* buffer, int n);

bool event_select(socket_handle socket, HANDLE event, int net_flags);
// Ends the sending direction: the peer reads what was sent, then an orderly end of stream.
bool shutdown_send(socket_handle socket);
int close_socket(socket_handle socket);
int last_socket_error();

} // namespace W
