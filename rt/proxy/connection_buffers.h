#pragma once

#include "TK/no_copy.h"
#include "TK/text_buffer.h"
#include "rt/proxy/conflation.h"

#include <memory>
#include <vector>

// The receive and send buffers of one connection, without the socket: the server reads into
// receive_space() and sends from pending(); everything else here is plain memory work.
class connection_buffers : TK::no_copy {
public:
    // Receiving: compacts consumed input away, makes room for one read chunk after the buffered
    // bytes and returns it; received() then records the outcome of the read into it (a byte
    // count, or 0 when nothing arrived).
    char* receive_space();
    void received(int count);

    // The next complete line, NUL-terminated in place with trailing TAB, LF, FF, CR and SPACE
    // removed; valid until the next receive_space(); empty when the line holds a NUL byte (it is
    // malformed, not cut short). Null when no complete line is buffered, or
    // when the line is longer than max_line_length (then line_too_long() is true for good).
    char* next_line();
    bool line_too_long() const { return line_too_long_; }
    // True when next_line() would hand out a line.
    bool has_line() const;

    // Sending: every outbound line is appended to `send_buffer` whole; pending() is what the
    // socket has not yet taken. Once all is sent, storage beyond kept_send_capacity is freed.
    TK::text_buffer send_buffer;
    const char* pending() const { return send_buffer.data() + sent_; }
    int pending_length() const { return send_buffer.length() - sent_; }
    void sent(int count);

    // Conflation, when the host asked for it: while `holding`, lines go to `held` instead of
    // `send_buffer`, and sent() moves them on as the host takes what is pending. Off: no queue.
    void conflate(int threshold) { held_ = std::make_unique<conflation_queue>(threshold); }
    conflation_queue* held() { return held_.get(); }
    bool holding() const { return held_ && held_holding(); }
    // At the end of the connection: everything held goes after what is pending.
    void release_held();

    // True once the output waiting for the host (held lines that are never merged included) has
    // passed max_send_backlog (checked by check_backlog after each line); the server then queues
    // no more lines and ends.
    bool backlog_exceeded() const { return backlog_exceeded_; }
    void check_backlog();
    // Frees both buffers.
    void free();

    int buffered_input() const { return int(recv_buffer.size()) - recv_consumed; }

private:
    bool held_holding() const;

    std::vector<char> recv_buffer; // growing fills with zeros
    int recv_consumed = 0;         // bytes at the front already handed out as lines
    int read_at_ = 0;              // where the read into receive_space() went
    bool line_too_long_ = false;
    int sent_ = 0; // bytes at the front of send_buffer already sent
    bool backlog_exceeded_ = false;
    std::unique_ptr<conflation_queue> held_;
};
