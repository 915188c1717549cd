#pragma once

#include "TK/no_copy.h"
#include "W/socket.h"
#include "W/sync.h"
#include "rt/proxy/connection_buffers.h"

// The Windows side of one connection: the handshake through which the parent process hands
// over the socket, and the socket calls of the run loop. Every failure here is fatal.
class proxy_server_base : TK::no_copy {
public:
    // Greets the parent with "proxy <name> <number>\r\n" on standard output, expects the same
    // bytes back on standard input followed by a duplicated socket's description and the end of
    // the pipe, then takes over that socket (non-blocking). `buffers` must outlive this object.
    proxy_server_base(const char* name, int number, connection_buffers& buffers);
    // Closes the socket, cleans up Winsock, frees both buffers.
    ~proxy_server_base();

    // What one read found: input or nothing yet, the host's orderly end of its input, a failure.
    enum class input { open, ended, failed };
    // One read of up to a chunk.
    input receive();
    // One send of what is pending; false when the connection is to be abandoned.
    bool flush();
    // Socket events for the next wait: write interest exactly while output is pending. With
    // output pending it always asks again, which records a write event at once when the socket
    // has room; with none, it asks only when the interest changes.
    void select_events();
    // Ends the connection cleanly: sends what is queued, then ends the sending direction, and
    // reads and drops input until the host closes too (each within closing_time_ms in all);
    // then closes the socket. The host sees an orderly end of stream, not a reset.
    void close_connection();

protected:
    W::socket_handle client_socket = INVALID_SOCKET;
    W::event socket_event{true};

private:
    // Asks the socket for `interest` on socket_event; the process ends when it cannot.
    void watch(int interest);

    connection_buffers& io_;
    int interest_ = 0; // what select_events last asked for; 0 before the first time
};
