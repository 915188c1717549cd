#include "rt/proxy/connection_buffers.h"

#include "rt/proxy/limits.h"

#include <climits>
#include <cstring>

namespace {

bool trimmed(char byte) {
    return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

} // namespace

char* connection_buffers::receive_space() {
    if (recv_consumed > 0) {
        int rest = buffered_input();
        if (rest > 0)
            std::memmove(recv_buffer.data(), recv_buffer.data() + recv_consumed, std::size_t(rest));
        recv_buffer.resize(std::size_t(rest));
        recv_consumed = 0;
    }
    read_at_ = int(recv_buffer.size());
    recv_buffer.resize(std::size_t(read_at_) + read_chunk);
    return recv_buffer.data() + read_at_;
}

void connection_buffers::received(int count) {
    recv_buffer.resize(std::size_t(read_at_) + std::size_t(count > 0 ? count : 0));
}

char* connection_buffers::next_line() {
    if (line_too_long_ || buffered_input() <= 0)
        return nullptr;
    char* start = recv_buffer.data() + recv_consumed;
    int available = buffered_input();
    auto* end = static_cast<char*>(std::memchr(start, '\n', std::size_t(available)));
    int length = end ? int(end - start) : available;
    if (length > max_line_length) {
        // Never handed out, never grown further: the connection is over.
        line_too_long_ = true;
        return nullptr;
    }
    if (!end)
        return nullptr;
    *end = '\0';
    recv_consumed += length + 1;
    while (length > 0 && trimmed(start[length - 1]))
        start[--length] = '\0';
    // Every parser reads a line up to its first NUL: "open 'A'", a NUL and more would be taken
    // as "open 'A'". Such a line is handed out empty, which no grammar accepts.
    if (std::memchr(start, '\0', std::size_t(length)))
        start[0] = '\0';
    return start;
}

bool connection_buffers::has_line() const {
    int available = buffered_input();
    return !line_too_long_ && available > 0 &&
           std::memchr(recv_buffer.data() + recv_consumed, '\n', std::size_t(available));
}

void connection_buffers::sent(int count) {
    sent_ += count;
    int rest = pending_length();
    if (rest == 0) {
        if (send_buffer.capacity() > kept_send_capacity)
            send_buffer.free();
        else
            send_buffer.clear();
        sent_ = 0;
    } else if (sent_ >= rest) {
        // Sent bytes are dropped lazily, once they outnumber the unsent ones: the move then
        // never overlaps, and a host reading in small pieces costs linear time, not quadratic.
        const char* tail = send_buffer.data() + sent_;
        send_buffer.clear();
        send_buffer.append(tail, rest);
        sent_ = 0;
    }
    if (held_)
        held_->release(send_buffer, pending_length(), held_->threshold());
}

bool connection_buffers::held_holding() const {
    // Held lines go first, so a new line waits behind them even below the threshold.
    return !held_->empty() || pending_length() >= held_->threshold();
}

void connection_buffers::release_held() {
    if (held_)
        held_->release(send_buffer, pending_length(), INT_MAX);
}

void connection_buffers::check_backlog() {
    std::int64_t waiting = pending_length();
    if (held_)
        waiting += held_->line_bytes();
    if (waiting > max_send_backlog)
        backlog_exceeded_ = true;
}

void connection_buffers::free() {
    std::vector<char>().swap(recv_buffer);
    recv_consumed = 0;
    send_buffer.free();
    sent_ = 0;
    held_.reset();
}
