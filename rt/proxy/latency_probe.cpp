// The latency probes of the benchmark's copy of the program: one record for the connection,
// written out when the process ends.
#include "rt/proxy/latency_probe.h"

#include "rt/proxy/latency_record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Steady clock readings never go backwards, so the difference of two is a usable duration; a
// single reading has no meaning as a time of day.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct probe_state {
    latency_record record;

    // Runs while static objects are destroyed, so the figures appear only when the process exits
    // normally.
    ~probe_state() {
        const char* path = std::getenv("CV_PROBE_FILE");
        // An unset variable, an empty one and a file that cannot be opened all end the same way:
        // nothing is written. An existing file is replaced.
        std::FILE* file = path && *path ? std::fopen(path, "w") : nullptr;
        if (!file)
            return;
        const latency_histogram& in = record.inside;
        const latency_histogram& out = record.sends;
        // The lines counted as unsent are in none of the percentiles, because a line is measured
        // only once its last byte has been taken.
        std::fprintf(file,
                     "updates=%lld p50_us=%lld p99_us=%lld max_us=%.1f unsent=%lld sends=%lld "
                     "send_p50_us=%lld send_p99_us=%lld send_max_us=%.1f\n",
                     (long long)in.count(), (long long)in.quantile_us(0.50),
                     (long long)in.quantile_us(0.99), in.max_us(), (long long)record.waiting(),
                     (long long)out.count(), (long long)out.quantile_us(0.50),
                     (long long)out.quantile_us(0.99), out.max_us());
        std::fclose(file);
    }
};

probe_state state;

} // namespace

namespace latency_probe {

void event_entered() {
    state.record.event_entered(now_ns());
}

void tick_queued(int kind, int pending_bytes) {
    state.record.tick_queued(kind, pending_bytes);
}

std::int64_t send_started() {
    return now_ns();
}

// The end time is taken here, after the send has returned, and only when it took bytes.
void sent(std::int64_t started, int count) {
    if (count > 0)
        state.record.sent(started, now_ns(), count);
}

} // namespace latency_probe
