#pragma once

#include <cstdint>

// Bounds of the connection buffers. A host that never ends a line, or that stops reading while
// data keeps arriving, must not make the proxy grow without limit; either ends the connection
// the way a malformed line or a failed send does.

// Bytes read from the socket per wake-up.
constexpr int read_chunk = 4096;

// Longest inbound line, in bytes before its LF (a CR and trailing blanks count). Redis caps
// inline commands the same way; an init line with a few hundred fields needs a few KiB. A
// longer line ends the connection like a malformed one (an init line is answered "Invalid proxy
// init"), so the receive buffer never holds more than this plus one read chunk.
constexpr int max_line_length = 64 * 1024;

// Most output waiting for the host, in bytes. Full-rate updates for a few thousand instruments
// are some MiB per second, so a host that is busy for seconds still fits; once more is waiting
// the connection ends and further lines are not queued (except the final "down").
constexpr std::int32_t max_send_backlog = 64 * 1024 * 1024;

// Send-buffer storage kept once everything has been sent; a burst's larger storage is given back
// then, so a host that was slow for a moment does not leave the proxy tens of MiB bigger.
constexpr int kept_send_capacity = 1024 * 1024;

// Time the end of a connection may take: sending what is still queued, then reading and dropping
// the host's input until it closes too. Closing with unread input would reset the connection,
// and a reset may destroy lines the host has received but not yet read. Long enough for a host on
// a busy machine to take a few MiB of queued output, short enough that a host that never closes
// does not keep the proxy (and the data API it holds) long.
constexpr int closing_time_ms = 2000;
