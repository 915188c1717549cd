#pragma once

// The proxy under faults and load, one connection each: a host that reads slowly, a host that
// vanishes mid-stream, many opens and closes, and the gaps between the proxy's sends while a feed
// runs. Figures, not tests: each run reports what it saw.

#include "bench/e2e/proxy_load.h"

#include <cstdint>
#include <string>

namespace FB {

struct slow_reader_result {
    std::string error;
    double read_rate = 0;           // bytes per second the host reads at
    double seconds_to_exit = 0;     // from the first update until the proxy had exited
    long exit_code = -1;            // -1: still running when the run gave up
    std::int64_t private_start = 0; // once updates flow
    std::int64_t private_peak = 0;  // the most seen while the host read slowly
    std::int64_t bytes_read = 0;
    int end = 0;              // FH::receive_closed for an orderly end of stream
    bool whole_lines = false; // the stream ended after a complete line
    bool down_last = false;   // "down" was the last line
    bool kept = false;        // the connection lasted the whole run
    // Every 10 ms: how old the newest value the host has read is (now - its SIMTS stamp).
    latency_summary age;
};

// Reads at `bytes_per_second` until the proxy has ended (the output limit), then the rest at
// full speed; or for `seconds` when the connection lasts (kept).
slow_reader_result run_slow_reader(const load_options& options, double bytes_per_second,
                                   double seconds);

struct vanishing_host_result {
    std::string error;
    // While the host read at full speed: the gaps between two reads that brought data.
    double read_seconds = 0;
    std::int64_t reads = 0;
    double gap_p99_ms = 0, gap_max_ms = 0;
    // After the host's socket was closed abortively (as for a killed process):
    double seconds_to_exit = 0;
    long exit_code = -1;
    bool com_released = false; // the data API's log has its list's and its own destruction
    std::string log_tail;
};

// Reads at full speed for `options.seconds`, then drops the connection abortively and times the
// proxy's end. `api_log` is the data API simulator's call log of this run (CV_SIM_LOG).
vanishing_host_result run_vanishing_host(const load_options& options, const std::wstring& api_log);

} // namespace FB
