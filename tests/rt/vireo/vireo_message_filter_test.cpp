// The proxy's message filter: how long a call that the API's server refuses ("retry later") is
// retried. Under Wine COM never asks the filter (the server side logs "retry call later not
// implemented" and carries the call out at once), so the decision is tested here directly, with
// the clock and COM's arguments of each ask as Windows would give them.

#include "rt/vireo/vireo_message_filter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

constexpr DWORD give_up = ~DWORD{0};
constexpr DWORD retry = vireo_message_filter::retry_interval_ms;

struct ask {
    ULONGLONG now_ms;
    DWORD elapsed_ms; // COM's count since the call was made
    DWORD reject;
    DWORD answer;
};

struct sequence {
    const char* name;
    std::vector<ask> asks;
};

TEST(vireo_message_filter, refused_calls_are_retried_every_100_ms_for_5_s) {
    const sequence sequences[] = {
        {"retry later: every 100 ms while COM's count is below 5 s, then the call fails",
         {{10000, 0, SERVERCALL_RETRYLATER, retry},
          {10100, 100, SERVERCALL_RETRYLATER, retry},
          {14999, 4999, SERVERCALL_RETRYLATER, retry},
          {15000, 5000, SERVERCALL_RETRYLATER, give_up}}},
        {"rejected outright: fails at once", {{10000, 0, SERVERCALL_REJECTED, give_up}}},
        {"a pause of more than 400 ms starts a new call's count",
         {{10000, 0, SERVERCALL_RETRYLATER, retry},
          {14900, 0, SERVERCALL_RETRYLATER, retry}, // 4.9 s later: another call
          {15000, 100, SERVERCALL_RETRYLATER, retry},
          {19899, 5000, SERVERCALL_RETRYLATER, give_up}}},
    };
    // COM's count stuck at 0 (asked every 400 ms, still one call): the filter's own clock ends it.
    sequence stuck{"COM's count stuck at 0: the filter's own clock ends it at 5 s", {}};
    for (ULONGLONG now = 10000; now < 15000; now += 400)
        stuck.asks.push_back({now, 0, SERVERCALL_RETRYLATER, retry});
    stuck.asks.push_back({15000, 0, SERVERCALL_RETRYLATER, give_up});
    std::vector<sequence> all(std::begin(sequences), std::end(sequences));
    all.push_back(stuck);
    for (const sequence& s : all) {
        SCOPED_TRACE(s.name);
        vireo_message_filter::retry_decision decision;
        for (const ask& a : s.asks) {
            SCOPED_TRACE(a.now_ms);
            EXPECT_EQ(decision.next(a.now_ms, a.elapsed_ms, a.reject), a.answer);
        }
    }
}

} // namespace
