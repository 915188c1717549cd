#include "rt/proxy/latency_record.h"

#include "rt/proxy/interfaces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t us = 1000; // the record's clock counts nanoseconds

// One update line of `bytes` after an event at `entered`; `pending` is what waits before it.
void queue_update(latency_record& record, std::int64_t entered, int& pending, int bytes) {
    record.event_entered(entered);
    pending += bytes;
    record.tick_queued(CV::update, pending);
}

TEST(LatencyRecord, LineCountsOnlyOnceItsLastByteIsSent) {
    latency_record record;
    int pending = 0;
    queue_update(record, 0, pending, 10);        // bytes 0..10
    queue_update(record, 100 * us, pending, 10); // bytes 10..20
    record.sent(200 * us, 300 * us, 9);          // one byte of the first line still waits
    pending -= 9;
    EXPECT_EQ(record.inside.count(), 0);
    // Queued after a partial send: its end is counted from what was already taken.
    queue_update(record, 400 * us, pending, 10); // bytes 20..30
    record.sent(500 * us, 600 * us, 11);         // the first and second lines complete
    pending -= 11;
    EXPECT_EQ(record.inside.count(), 2);
    EXPECT_EQ(record.inside.max_us(), 600);
    EXPECT_EQ(record.waiting(), 1);
    record.sent(700 * us, 900 * us, pending);
    EXPECT_EQ(record.inside.count(), 3);
    EXPECT_EQ(record.waiting(), 0);
    EXPECT_EQ(record.inside.quantile_us(0.5), 500); // 600, 500, 500
    EXPECT_EQ(record.sends.count(), 3);
    EXPECT_EQ(record.sends.max_us(), 200);
}

TEST(LatencyRecord, MeasuresOnlyUpdatesThatFollowAnEvent) {
    latency_record record;
    int pending = 0;
    record.event_entered(0);
    record.tick_queued(CV::image, pending += 10);  // an answer to an open: not an event's
    record.tick_queued(CV::update, pending += 10); // the event's update
    record.tick_queued(CV::update, pending += 10); // no event of its own
    record.sent(0, 50 * us, 0);                    // a send that took nothing
    EXPECT_EQ(record.sends.count(), 0);
    record.sent(0, 50 * us, pending);
    EXPECT_EQ(record.inside.count(), 1);
    EXPECT_EQ(record.inside.max_us(), 50);
}

TEST(LatencyRecord, KeepsOrderWhileMoreLinesWaitThanItsFirstRingHolds) {
    latency_record record;
    int pending = 0;
    constexpr int lines = 200000;      // three times the first ring, with a send in between
    constexpr std::int64_t step = 100; // ns between two events
    for (int i = 0; i < lines / 2; ++i)
        queue_update(record, i * step, pending, 1);
    record.sent(0, lines * step, 1000); // frees the front, so the ring wraps before it grows
    pending -= 1000;
    EXPECT_EQ(record.inside.count(), 1000);
    EXPECT_EQ(record.inside.max_us(), lines * step / us); // line 0
    for (int i = lines / 2; i < lines; ++i)
        queue_update(record, i * step, pending, 1);
    EXPECT_EQ(record.waiting(), lines - 1000);
    record.sent(0, 2 * lines * step, pending);
    EXPECT_EQ(record.inside.count(), lines);
    // Line 1000 waited longest and line 999 least: each line kept its own stamp through the
    // ring's growth.
    EXPECT_EQ(record.inside.max_us(), (2 * lines - 1000) * step / us);
    EXPECT_EQ(record.inside.quantile_us(0), (lines - 999) * step / us);
    EXPECT_EQ(record.inside.quantile_us(1), (2 * lines - 1000) * step / us);
}

TEST(LatencyHistogram, RanksSamplesAsTheHostDoes) {
    struct row {
        std::vector<std::int64_t> ns;
        double q;
        std::int64_t expected_us;
    } rows[] = {
        {{}, 0.5, 0},
        {{1500}, 0.99, 1},
        {{1000, 2000, 3000, 4000}, 0.5, 2}, // rank 1 of 0..3: the lower middle
        {{1000, 2000, 3000, 4000}, 0.99, 3},
        {{-5}, 0.5, 0},                       // a clock step back counts as no time
        {{999, 400 * 1000 * 1000}, 1, 99999}, // beyond a tenth of a second: the last bucket
    };
    for (const row& r : rows) {
        latency_histogram h;
        for (std::int64_t ns : r.ns)
            h.add(ns);
        EXPECT_EQ(h.quantile_us(r.q), r.expected_us) << r.ns.size() << " samples, q " << r.q;
    }
    latency_histogram h;
    h.add(400 * 1000 * 1000);
    EXPECT_EQ(h.max_us(), 400 * 1000); // the maximum stays exact
}

} // namespace
