/*
 * Turns a received byte stream into line counts, arrival times and latency samples. Bytes enter
 * through read or take, which append them to one buffer and pass control to scan; scan cuts off
 * each complete line, and line sorts it by its first characters. Times stay in performance counter
 * ticks until rate and summarise convert them. An unfinished line waits at the front of the buffer
 * for the bytes that complete it.
 */
#include "bench/e2e/meter.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace FB {

std::int64_t now_ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double ticks_per_second() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(frequency.QuadPart);
}

// Sorts the caller's vector in place, then picks elements by an index rounded down. With 200
// samples p50 is element 99 (0.50 * 199 = 99.5) and p99 is element 197 (197.01).
latency_summary summarise(std::vector<std::int64_t>& delays) {
    latency_summary out;
    out.samples = delays.size();
    if (delays.empty())
        return out;
    std::sort(delays.begin(), delays.end());
    double us = 1e6 / ticks_per_second();
    auto at = [&](double q) {
        return double(delays[std::size_t(q * double(delays.size() - 1))]) * us;
    };
    out.p50_us = at(0.50);
    out.p99_us = at(0.99);
    out.max_us = double(delays.back()) * us;
    return out;
}

line_meter::line_meter(std::string stamp_field) : buffer_(1 << 20) {
    if (!stamp_field.empty())
        stamp_key_ = "'" + stamp_field + "'='";
}

bool line_meter::read(SOCKET socket, unsigned timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval limit{long(timeout_ms / 1000), long(timeout_ms % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready < 0)
        return false;
    if (ready == 0)
        return true;
    // scan has moved any unfinished line to the front, so a full buffer holds no line end. Without
    // growth recv would be asked for 0 bytes, and its 0 would pass for a closed connection.
    if (filled_ == buffer_.size())
        buffer_.resize(buffer_.size() * 2); // a line longer than the buffer
    int got = recv(socket, buffer_.data() + filled_, int(buffer_.size() - filled_), 0);
    if (got <= 0)
        return false;
    // Taken once, before scanning, so that lines completed by one recv share a time and parsing
    // adds nothing to their delays.
    std::int64_t read_at = now_ticks();
    filled_ += std::size_t(got);
    bytes += got;
    scan(read_at);
    return true;
}

void line_meter::take(const char* bytes, std::size_t count, std::int64_t read_at) {
    if (buffer_.size() - filled_ < count)
        buffer_.resize(filled_ + count);
    std::memcpy(buffer_.data() + filled_, bytes, count);
    filled_ += count;
    this->bytes += std::int64_t(count);
    scan(read_at);
}

bool line_meter::rate(double& seconds, double& per_second) const {
    if (updates < 2)
        return false;
    seconds = double(last_update_at - first_update_at) / ticks_per_second();
    // Updates are separated by one gap fewer than their number: 101 updates over 2 s give 50 per
    // second.
    per_second = double(updates - 1) / seconds;
    return true;
}

void line_meter::scan(std::int64_t read_at) {
    const char* start = buffer_.data();
    const char* end = start + filled_;
    while (start < end) {
        auto* lf = static_cast<const char*>(std::memchr(start, '\n', std::size_t(end - start)));
        if (!lf)
            break;
        line(start, std::size_t(lf + 1 - start), read_at);
        start = lf + 1;
    }
    std::size_t rest = std::size_t(end - start);
    if (rest > 0 && start != buffer_.data())
        std::memmove(buffer_.data(), start, rest);
    filled_ = rest;
}

void line_meter::line(const char* start, std::size_t length, std::int64_t read_at) {
    if (length >= 6 && std::memcmp(start, "update", 6) == 0) {
        if (updates++ == 0) {
            first_update_at = read_at;
            first_update.assign(start, length);
        }
        last_update_at = read_at;
        if (stamp_key_.empty())
            return;
        std::string_view text(start, length);
        std::size_t at = text.find(stamp_key_);
        if (at == std::string_view::npos)
            return;
        // A counter reading written as a number; the proxy renders it as a decimal text.
        double stamp = std::strtod(start + at + stamp_key_.size(), nullptr);
        // strtod gives 0 when no number follows the key; such an update is counted but yields no
        // sample.
        if (stamp > 0) {
            delays.push_back(read_at - std::int64_t(stamp));
            newest_stamp = std::max(newest_stamp, std::int64_t(stamp));
        }
    } else if (length >= 5 && std::memcmp(start, "image", 5) == 0) {
        ++images;
        last_image_at = read_at;
    } else {
        if (length >= 4 && std::memcmp(start, "down", 4) == 0)
            saw_down = true;
        if (length == 4 && std::memcmp(start, "up\r\n", 4) == 0)
            up_at = read_at;
        // "up" and "down" lines are counted here as well, so first_other can be the "up" line.
        if (other++ == 0)
            first_other.assign(start, length);
    }
}

} // namespace FB
