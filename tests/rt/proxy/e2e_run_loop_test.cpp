// The run loop under a feed that never pauses and under input that a call has already looked at:
// what the host sees, in order, while the test build's scripted provider streams (see
// scripted_provider.cpp for "stream" and "seen").

#include "tests/rt/proxy/e2e_host.h"

#include <string>

namespace {

std::string update(long n, const std::string& filler) {
    std::string line = "update 'X' { 'N'='" + std::to_string(n) + "'";
    if (!filler.empty())
        line += " 'F'='" + filler + "'";
    return line + " }\r\n";
}

// `received` is "up", then the stream's updates 1, 2, ... without a gap, then `after`; with
// `cut_allowed` it may end anywhere inside the line that would have come next instead. Returns
// the number of whole updates.
long check_stream(const std::string& received, const std::string& filler, const std::string& after,
                  bool cut_allowed) {
    const std::string up = "up\r\n";
    EXPECT_EQ(received.substr(0, up.size()), up);
    std::size_t at = up.size();
    long n = 1;
    for (std::string next = update(n, filler); received.compare(at, next.size(), next) == 0;
         next = update(++n, filler))
        at += next.size();
    std::string rest = received.substr(at);
    if (cut_allowed) {
        bool in_next_update = update(n, filler).compare(0, rest.size(), rest) == 0;
        bool in_after = after.compare(0, rest.size(), rest) == 0;
        EXPECT_TRUE(in_next_update || in_after)
            << "after update " << n - 1 << ": " << rest.substr(0, 80);
    } else {
        EXPECT_EQ(rest, after) << "after update " << n - 1;
    }
    return n - 1;
}

TEST(e2e_run_loop, a_feed_that_never_pauses_still_lets_the_socket_be_served) {
    e2e::connection c;
    ASSERT_TRUE(c.ok());
    c.send("init on_open='stream *' on_close='log closed'\r\nopen 'X'\r\n");
    c.skip_past("'N'='1000' }\r\n"); // output goes out while the feed runs
    c.send("close 'X'\r\n");         // and input is read: the close ends the stream
    c.skip_past("log 'closed'\r\n");
    c.half_close();
    c.closes_with("down\r\n");
    EXPECT_GE(check_stream(c.received(), "", "log 'closed'\r\ndown\r\n", false), 1000);
}

TEST(e2e_run_loop, a_host_that_never_pauses_sending_still_lets_the_feed_through) {
    e2e::connection c;
    ASSERT_TRUE(c.ok());
    // Each pump logs once and asks for the next; meanwhile the host sends 20 000 open/close
    // pairs in one go, each open answered with an image.
    std::string pumps, burst;
    for (int i = 1; i <= 20; ++i)
        pumps += (i > 1 ? "|log p" : "log p") + std::to_string(i);
    for (int i = 0; i < 20000; ++i)
        burst += "open 'Y'\nclose 'Y'\n";
    c.send("init pumps='" + pumps + "'\r\n" + burst);
    c.half_close();
    EXPECT_EQ(c.receive_to_end(), FH::receive_closed);
    EXPECT_EQ(c.proxy().wait_exit(e2e::patience_ms), 0);
    const std::string& got = c.received();
    const std::string image = "image 'Y' warning 'Opening' { }\r\n";
    std::size_t last_log = got.find("log 'p20'\r\n");
    ASSERT_NE(last_log, std::string::npos);
    std::size_t images_before = 0;
    for (std::size_t at = got.find(image); at < last_log; at = got.find(image, at + 1))
        ++images_before;
    // The pumps took turns with the lines: all 20 came long before the last image.
    EXPECT_LT(images_before, 10000u);
    EXPECT_EQ(got.size() - got.rfind(image), image.size() + std::string("down\r\n").size());
}

TEST(e2e_run_loop, past_the_output_limit_the_connection_ends_without_a_gap) {
    e2e::connection c;
    ASSERT_TRUE(c.ok());
    // 64 KiB per update, and a host that reads nothing until the proxy has ended.
    c.send("init on_open='stream * 65536'\r\nopen 'X'\r\n");
    EXPECT_EQ(c.proxy().wait_exit(e2e::patience_ms), 0);
    // The one line a host's library can give as the reason; not a fault report.
    EXPECT_EQ(c.proxy().captured_errors(), "Output limit: more than 64 MiB of output waited for "
                                           "the host; the connection ends\r\n");
    EXPECT_EQ(c.receive_to_end(), FH::receive_closed);
    // Every line up to where the socket's buffers held them, then the end ("down" only where
    // everything fitted).
    EXPECT_GE(check_stream(c.received(), std::string(65536, 'v'), "down\r\n", true), 1);
}

TEST(e2e_run_loop, input_already_seen_by_a_wait_inside_a_call_is_dispatched) {
    e2e::connection c;
    ASSERT_TRUE(c.ok());
    // The open posts a wake-up and looks at the queue without taking it, as a call's wait loop
    // does; only the next pump logs.
    c.send("init on_start='hold' pumps='log pumped' on_open='wake;seen'\r\n");
    c.expect("up\r\n");
    c.send("open 'X'\r\n");
    c.expect("log 'pumped'\r\n");
    c.half_close();
    c.closes_with("down\r\n");
}

} // namespace
