#pragma once

// The loopback limit: the same update lines the proxy sends, written by a second process that
// does nothing else (no COM, no formatting: one prepared block sent again and again), and read by
// this process exactly as proxy output is read.

#include <string>

namespace FB {

struct raw_result {
    std::string error;
    std::int64_t updates = 0, bytes = 0;
    double seconds = 0, updates_per_second = 0;
};

// Starts this program again as the sender of `line` (one update line with its CR LF).
raw_result run_raw_socket(const std::string& line, double seconds);

// The sender's side: `arguments` are what run_raw_socket put on its command line.
int raw_sender_main(int argc, wchar_t** argv);

} // namespace FB
