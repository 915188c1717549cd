#include "W/eventlog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The log refuses a longer insertion string outright: the fatal path cuts its report there.
TEST(event_string_length, keeps_a_text_up_to_the_limit_and_never_splits_a_pair) {
    const int limit = W::event_string_limit;
    struct row {
        int length;
        int pair_at; // where a surrogate pair starts, or -1
        int expected;
    } rows[] = {
        {0, -1, 0},
        {limit, -1, limit},
        {limit + 1, -1, limit},
        {3 * limit, -1, limit},
        {limit + 1, limit - 1, limit - 1}, // the cut would fall between the two units
        {limit + 1, limit - 2, limit},
        {limit, limit - 2, limit},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.length) + " " + std::to_string(r.pair_at));
        std::wstring text(static_cast<std::size_t>(r.length), L'x');
        if (r.pair_at >= 0) {
            text[static_cast<std::size_t>(r.pair_at)] = 0xD83D;
            text[static_cast<std::size_t>(r.pair_at) + 1] = 0xDE00;
        }
        EXPECT_EQ(W::event_string_length(text.c_str(), r.length), r.expected);
    }
}

} // namespace
