#pragma once

#include <chrono>

// One bounded share of window-input dispatch for a provider's pump. A pump that ran until the
// queue is empty would, under a feed faster than the proxy, neither send nor read anything until
// the feed pauses, and would go on queueing lines past the output limit. After a slice the run
// loop serves its socket and checks the state, then pumps again at once while input remains.
// The host's lines are taken in the same shares, so that a host that never pauses sending does
// not stall the feed either.
class pump_slice {
public:
    static constexpr int most_messages = 1024;
    static constexpr std::chrono::milliseconds most_time{2};

    // True while one more message may be dispatched in this slice.
    bool more() { return ++taken_ <= most_messages && clock::now() < end_; }

private:
    using clock = std::chrono::steady_clock;
    int taken_ = 0;
    clock::time_point end_ = clock::now() + most_time;
};
