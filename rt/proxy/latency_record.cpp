/*
 * Measures update lines by their position in the output stream. An event's entry time is held
 * until the next update is queued, then stored with the stream position where that line ends; each
 * send advances the total and completes the lines it has passed. Sends must therefore be reported
 * in order and with their exact byte counts.
 */
#include "rt/proxy/latency_record.h"

#include "rt/proxy/interfaces.h"

void latency_histogram::add(std::int64_t ns) {
    std::int64_t us = ns < 0 ? 0 : ns / 1000;
    ++counts_[std::size_t(us < buckets - 1 ? us : buckets - 1)];
    ++count_;
    if (ns > max_ns_)
        max_ns_ = ns;
}

std::int64_t latency_histogram::quantile_us(double q) const {
    auto rank = std::int64_t(q * double(count_ - 1));
    std::int64_t seen = 0;
    for (std::size_t us = 0; us < counts_.size() && count_ > 0; ++us) {
        seen += counts_[us];
        // The first bucket whose running total exceeds the rank holds that sample: with 200
        // samples, q = 0.99 gives rank 197, the 198th smallest.
        if (seen > rank)
            return std::int64_t(us);
    }
    return 0;
}

latency_record::latency_record() : ring_(1 << 16) {}

void latency_record::event_entered(std::int64_t now) {
    entered_ = now;
}

void latency_record::tick_queued(int kind, int pending_bytes) {
    if (kind != CV::update || entered_ < 0)
        return;
    // The counts run on without wrapping, so a difference equal to the size means full. A line's
    // slot depends on the ring's size, so each is placed anew.
    if (tail_ - head_ == ring_.size()) {
        std::vector<queued_line> larger(ring_.size() * 2);
        for (std::size_t i = head_; i != tail_; ++i)
            larger[i % larger.size()] = slot(i);
        ring_.swap(larger);
    }
    // With 1000 bytes sent and 50 pending the line ends at 1050, and is complete once the total
    // reaches that.
    slot(tail_++) = {entered_, sent_total_ + pending_bytes};
    entered_ = -1;
}

void latency_record::sent(std::int64_t started, std::int64_t now, int count) {
    if (count <= 0)
        return;
    sends.add(now - started);
    sent_total_ += count;
    while (head_ != tail_ && slot(head_).end <= sent_total_)
        inside.add(now - slot(head_++).entered);
}
