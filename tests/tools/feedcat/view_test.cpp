/*
 * Checks the text feedcat derives from wire lines: the readable view of one line and the summary
 * over many. Both work on decoded lines, so the tests first pass literal text through a helper
 * that expects it to decode.
 */
#include "tools/feedcat/view.h"

#include <gtest/gtest.h>

namespace {

FH::wire_line decoded(const char* line) {
    FH::wire_line w;
    EXPECT_TRUE(FH::decode_line(line, w)) << line;
    return w;
}

TEST(view, decoded_view_aligns_fields_and_shows_control_bytes) {
    // Values line up two spaces after the longest name, so BID is padded to the width of VOLUME.
    // The escaped line feed and the raw tab both come out as visible escapes.
    EXPECT_EQ(FH::decoded_view(decoded("update 'EUR/USD' { 'BID'='1.5' 'VOLUME'='a\\nb\tc' }")),
              "  = update EUR/USD\n"
              "      BID     1.5\n"
              "      VOLUME  a\\x0Ab\\tc\n");
    EXPECT_EQ(FH::decoded_view(decoded("image- 'S' 'X' warning 'Opening' { }")),
              "  = image (failed) S / X -- warning: Opening\n");
    EXPECT_EQ(FH::decoded_view(decoded("update 'X' error null { }")), "  = update X -- error\n");
}

TEST(view, summary_counts_per_instrument_and_kind) {
    FH::feed_stats stats;
    for (const char* line : {"up", "image 'A' warning 'Opening' { }", "update 'A' { 'F'='1' }",
                             "update- 'A' { }", "update 'B' { }", "log 'x'", "down"})
        stats.count(decoded(line));
    stats.count_malformed();
    // The failed "update-" counts too: two for A and one for B. Over 2 seconds that makes 1.5, 1.0
    // and 0.5 per second.
    EXPECT_EQ(stats.updates(), 3);
    EXPECT_EQ(stats.summary(2), "2 instrument(s), 3 update(s) in 2.00 s, 1.5 updates/s\n"
                                "  A               1 image(s)         2 update(s)       1.0/s\n"
                                "  B               0 image(s)         1 update(s)       0.5/s\n"
                                "  lines: up 1, down 1, image 1, update 3, log 1, unreadable 1\n");
    // Zero seconds must give a rate of 0.0, not a division by zero.
    EXPECT_EQ(FH::feed_stats().summary(0), "0 instrument(s), 0 update(s) in 0.00 s, 0.0 updates/s\n"
                                           "  lines: none\n");
}

} // namespace
