#pragma once

#include <cstdint>
#include <vector>

// Durations in whole microseconds up to a tenth of a second; longer ones share the last bucket
// and still count for the maximum. Fixed in size: adding never allocates.
class latency_histogram {
public:
    void add(std::int64_t ns);
    // The sample of rank q * (count - 1) in whole microseconds (the same ranking as the
    // benchmark host's sorted samples); 0 without samples.
    std::int64_t quantile_us(double q) const;
    std::int64_t count() const { return count_; }
    double max_us() const { return double(max_ns_) / 1000; }

    static constexpr std::int64_t buckets = 100000;

private:
    std::vector<std::int64_t> counts_ = std::vector<std::int64_t>(buckets);
    std::int64_t count_ = 0, max_ns_ = 0;
};

// The bookkeeping of the latency probes (latency_probe.h), apart from the clock: which update
// lines wait in the send buffer since when, and how long each took from its event's entry into
// the sink until a send took the last byte of its line. Times are nanoseconds on one clock.
class latency_record {
public:
    latency_record();

    // An event came into a sink at `now`; the next update line queued carries this moment.
    void event_entered(std::int64_t now);
    // A tick of `kind` was queued and `pending_bytes` now wait to be sent: for an update that
    // follows an event, its line ends there. Anything else (an image answering a request, a
    // second line after one event) is not measured.
    void tick_queued(int kind, int pending_bytes);
    // A send call that began at `started` took `count` bytes (<= 0: none) and returned at `now`.
    void sent(std::int64_t started, std::int64_t now, int count);

    // Update lines queued and not yet sent in full.
    std::int64_t waiting() const { return std::int64_t(tail_ - head_); }

    latency_histogram inside; // per update line: entry into the sink to the send
    latency_histogram sends;  // per send call that took bytes: its own duration

private:
    struct queued_line {
        std::int64_t entered;
        std::int64_t end; // position in the output stream just past the line's last byte
    };
    queued_line& slot(std::size_t count) { return ring_[count % ring_.size()]; }

    std::int64_t entered_ = -1; // -1: no event since the last update line
    std::int64_t sent_total_ = 0;
    // Lines in the order they were queued, which is the order they go out; grows, never shrinks.
    std::vector<queued_line> ring_;
    std::size_t head_ = 0, tail_ = 0; // running counts
};
