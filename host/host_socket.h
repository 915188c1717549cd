#pragma once

// Blocking helpers for the host's end of the proxy connection, with time limits so that a proxy
// that stops talking cannot hang the host.

#include <winsock2.h>

#include <string>
#include <string_view>

namespace FH {

enum : int { receive_closed = 0, receive_failed = -1, receive_timed_out = -2, receive_reset = -3 };

// Milliseconds from now to `deadline` (a GetTickCount64 reading), 0 once it has passed.
unsigned remaining(ULONGLONG deadline);

// Sends every byte, in as many sends as the socket needs. False when the connection failed.
bool send_all(SOCKET socket, std::string_view bytes);

// Waits at most `timeout_ms` for input and appends one read of it to `out`: the byte count, or
// receive_closed (the proxy's orderly end of stream), receive_reset (the connection was reset:
// lines sent before may be lost), receive_failed, receive_timed_out.
int receive_some(SOCKET socket, std::string& out, unsigned timeout_ms);

// Everything received until the connection ends or `timeout_ms` pass in total. `end` is the
// result of the last read: receive_closed for an orderly end, else how it failed.
std::string receive_until_closed(SOCKET socket, unsigned timeout_ms, int& end);
// The same; `closed` is true for an orderly end only.
std::string receive_until_closed(SOCKET socket, unsigned timeout_ms, bool& closed);

// Receives until `out` contains `text`, the connection ends or `timeout_ms` pass in total.
bool receive_until(SOCKET socket, std::string& out, std::string_view text, unsigned timeout_ms);

} // namespace FH
