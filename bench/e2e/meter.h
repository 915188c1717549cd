#pragma once

// What the benchmark host measures while it reads: update lines counted as they arrive, and the
// delay from the time stamp an update carries to the moment the host read it.

#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace FB {

// QueryPerformanceCounter is one clock for every process of the machine (and of a wineserver),
// so a stamp written by the simulator can be compared with the host's reading.
std::int64_t now_ticks();
double ticks_per_second();

struct latency_summary {
    std::size_t samples = 0;
    double p50_us = 0, p99_us = 0, max_us = 0;
};

latency_summary summarise(std::vector<std::int64_t>& delays_in_ticks);

// Cuts the received byte stream into lines and counts them by kind. When `stamp_field` is set,
// every update carrying it gives one latency sample (the field's value is a counter reading).
class line_meter {
public:
    explicit line_meter(std::string stamp_field = {});

    // Reads what is there (waiting at most `timeout_ms` for it). False when the connection ended.
    bool read(SOCKET socket, unsigned timeout_ms);
    // Bytes the caller read itself at `read_at`.
    void take(const char* bytes, std::size_t count, std::int64_t read_at);

    std::int64_t updates = 0, images = 0, other = 0, bytes = 0;
    std::int64_t first_update_at = 0, last_update_at = 0; // counter readings
    std::int64_t up_at = 0, last_image_at = 0;            // 0: none yet
    bool saw_down = false;
    std::string first_update; // the first update line, with its CR LF
    std::string first_other;  // the first line that is neither image nor update, for reports
    std::vector<std::int64_t> delays;
    std::int64_t newest_stamp = 0; // the newest stamp read so far

    // Update lines per second from the first read to the last; false with fewer than two.
    bool rate(double& seconds, double& per_second) const;

private:
    void scan(std::int64_t read_at);
    void line(const char* start, std::size_t length, std::int64_t read_at);

    std::string stamp_key_; // 'NAME'='
    std::vector<char> buffer_;
    std::size_t filled_ = 0;
};

} // namespace FB
