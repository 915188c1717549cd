#include "rt/proxy/conflation.h"

#include "rt/proxy/fake_config.h"
#include "rt/proxy/limits.h"
#include "rt/proxy/session.h"
#include "tests/rt/proxy/scripted_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Conflation, InitValues) {
    struct row {
        std::vector<std::pair<const char*, const char*>> pairs;
        bool accepted;
        bool on;
        int threshold;
    } rows[] = {
        {{}, true, false, default_conflation_threshold},
        {{{"conflate", "off"}, {"conflate_after", "x"}}, true, false, default_conflation_threshold},
        {{{"conflate", "on"}}, true, true, default_conflation_threshold},
        {{{"conflate", "on"}, {"conflate_after", "1"}}, true, true, 1},
        {{{"conflate", "on"}, {"conflate_after", "67108864"}}, true, true, max_send_backlog},
        {{{"conflate", "on"}, {"conflate_after", "67108865"}}, false, true, 0},
        {{{"conflate", "on"}, {"conflate_after", "0"}}, false, true, 0},
        {{{"conflate", "on"}, {"conflate_after", ""}}, false, true, 0},
        {{{"conflate", "on"}, {"conflate_after", "-5"}}, false, true, 0},
        {{{"conflate", "on"}, {"conflate_after", "64k"}}, false, true, 0},
        {{{"conflate", "On"}}, false, false, 0},
        {{{"conflate", "1"}}, false, false, 0},
        {{{"conflate", ""}}, false, false, 0},
    };
    for (const row& r : rows) {
        CV::handle reference(new fake_config);
        auto& config = *reference.as<fake_config>();
        std::string shown;
        for (auto [name, value] : r.pairs) {
            config.set(name, value);
            shown += std::string(name) + "=" + value + " ";
        }
        conflation_settings settings;
        ASSERT_EQ(read_conflation_settings(config, settings), r.accepted) << shown;
        if (r.accepted) {
            EXPECT_EQ(settings.on, r.on) << shown;
            EXPECT_EQ(settings.threshold, r.threshold) << shown;
        }
    }
}

// A session whose provider plays the steps; the host takes output only at "read".
class ConflatingSession : public ::testing::Test {
protected:
    static CV::rt_provider* make(CV::rt_consumer* consumer, fake_config* config,
                                 provider_options* options) {
        return new scripted_provider(consumer, config, options);
    }

    void start(const std::string& settings) {
        ASSERT_TRUE(session.accept_init(("init on_open='' " + settings).c_str(), make));
        session.start_provider();
        requests("open 'A'\nopen 'B'\n");
        read(); // "up"
        delivered.clear();
    }

    void requests(const std::string& lines) {
        std::memcpy(session.buffers.receive_space(), lines.data(), lines.size());
        session.buffers.received(int(lines.size()));
        ASSERT_TRUE(session.process_lines());
    }

    // The host takes everything the proxy has pending (the proxy then releases held lines).
    void read() {
        delivered.append(session.buffers.pending(), std::size_t(session.buffers.pending_length()));
        session.buffers.sent(session.buffers.pending_length());
    }

    // "read", "open X" and "close X" lines; anything else is the provider's actions.
    void step(const std::string& s) {
        if (s == "read")
            read();
        else if (s.starts_with("open ") || s.starts_with("close "))
            requests(s.substr(0, s.find(' ')) + " '" + s.substr(s.find(' ') + 1) + "'\n");
        else
            scripted().run_actions(s, nullptr);
    }

    // Reads until nothing is pending or held.
    void catch_up() {
        while (session.buffers.pending_length() > 0)
            read();
        EXPECT_TRUE(!session.buffers.held() || session.buffers.held()->empty());
    }

    scripted_provider& scripted() {
        return *static_cast<scripted_provider*>(session.provider.get());
    }

    proxy_session session;
    std::string delivered;
};

TEST_F(ConflatingSession, LinesDelivered) {
    struct row {
        const char* settings;
        std::vector<std::string> steps;
        std::string lines;
    } rows[] = {
        // Past the threshold (here: anything waiting), updates of one instrument merge: each
        // field's latest value in first-appearance order, the latest state given, the failed
        // mark once any had it; the merged update stands where the first of them waited.
        {"conflate='on' conflate_after='1'",
         {"update A BID=1", "update A BID=2 ASK=3", "update B X=1", "update A :none BID=4 LAST=5",
          "update- A :error=Stale ASK=6", "update A BID=7"},
         "update 'A' { 'BID'='1' }\r\n"
         "update- 'A' error 'Stale' { 'BID'='7' 'ASK'='6' 'LAST'='5' }\r\n"
         "update 'B' { 'X'='1' }\r\n"},
        // Other lines are never merged or dropped, and keep their order.
        {"conflate='on' conflate_after='1'",
         {"update A BID=1", "update A BID=2", "log L", "msg M", "feed up F", "msg_null",
          "update A BID=3", "image B :warning=Opening", "update B X=1", "update B X=2"},
         "update 'A' { 'BID'='1' }\r\nupdate 'A' { 'BID'='3' }\r\nlog 'L'\r\nstate_msg 'M'\r\n"
         "feed_up 'F' null\r\nstate_msg null\r\nimage 'B' warning 'Opening' { }\r\n"
         "update 'B' { 'X'='2' }\r\n"},
        // An update made after an image never moves before it.
        {"conflate='on' conflate_after='1'",
         {"update A BID=1", "update A BID=2", "image A :warning=Opening", "update A BID=3",
          "update A ASK=4", "image- A :error=Invalid", "update- A :error=Invalid"},
         "update 'A' { 'BID'='1' }\r\nupdate 'A' { 'BID'='2' }\r\n"
         "image 'A' warning 'Opening' { }\r\nupdate 'A' { 'BID'='3' 'ASK'='4' }\r\n"
         "image- 'A' error 'Invalid' { }\r\nupdate- 'A' error 'Invalid' { }\r\n"},
        // Waiting updates of a closed instrument are dropped, all of them; its image stays.
        // Opened again, it starts afresh.
        {"conflate='on' conflate_after='1'",
         {"update A BID=1", "update A BID=2", "image A :warning=Opening", "update A BID=3",
          "update B X=1", "close A", "update B X=2", "open A", "update A BID=4", "update A BID=5"},
         "update 'A' { 'BID'='1' }\r\nimage 'A' warning 'Opening' { }\r\n"
         "update 'B' { 'X'='2' }\r\nupdate 'A' { 'BID'='5' }\r\n"},
        // Once the host has taken a waiting update, a later one is a line of its own.
        {"conflate='on' conflate_after='1'",
         {"update A BID=1", "update A BID=2", "read", "update A BID=3", "update A BID=4"},
         "update 'A' { 'BID'='1' }\r\nupdate 'A' { 'BID'='2' }\r\nupdate 'A' { 'BID'='4' }\r\n"},
        // Below the threshold nothing changes.
        {"conflate='on' conflate_after='200'",
         {"update A BID=1", "update A BID=2", "update A BID=3", "read", "update A BID=4",
          "update A BID=5"},
         "update 'A' { 'BID'='1' }\r\nupdate 'A' { 'BID'='2' }\r\nupdate 'A' { 'BID'='3' }\r\n"
         "update 'A' { 'BID'='4' }\r\nupdate 'A' { 'BID'='5' }\r\n"},
        // Held text goes out in parts as the host reads; an update held behind it still merges.
        {"conflate='on' conflate_after='8'",
         {"update A BID=1", "log 0123456789abcdef", "update A BID=2", "read", "update A BID=3",
          "read", "update A ASK=4"},
         "update 'A' { 'BID'='1' }\r\nlog '0123456789abcdef'\r\n"
         "update 'A' { 'BID'='3' 'ASK'='4' }\r\n"},
        // Without the option, every line in order.
        {"",
         {"update A BID=1", "update A BID=2", "log L", "update A BID=3"},
         "update 'A' { 'BID'='1' }\r\nupdate 'A' { 'BID'='2' }\r\nlog 'L'\r\n"
         "update 'A' { 'BID'='3' }\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.steps[1] + " ... " + r.steps.back());
        session.close();
        session.buffers.free();
        session.buffers.sent(session.buffers.pending_length());
        start(r.settings);
        for (const std::string& s : r.steps)
            step(s);
        catch_up();
        EXPECT_EQ(delivered, r.lines);
        EXPECT_EQ(r.settings[0] != '\0', session.buffers.held() != nullptr);
    }
}

TEST_F(ConflatingSession, MergedUpdatesStayBoundedWhileUnmergeableLinesMeetTheOutputLimit) {
    start("conflate='on'");
    // Twice the output limit in updates of one instrument: one line waits, the connection lasts.
    scripted().run_actions("flood 140000 A 1000", nullptr);
    EXPECT_FALSE(session.buffers.backlog_exceeded());
    EXPECT_LT(session.buffers.pending_length(), default_conflation_threshold + 1100);
    EXPECT_EQ(session.buffers.held()->line_bytes(), 0);
    // Log lines are never merged: they still end the connection at the limit.
    scripted().run_actions("repeat 70000 log_fill 1000", nullptr);
    EXPECT_TRUE(session.buffers.backlog_exceeded());
    // At the end, what is held goes out after what is pending, the merged update first.
    int pending = session.buffers.pending_length();
    session.buffers.release_held();
    EXPECT_TRUE(session.buffers.held()->empty());
    std::string all(session.buffers.pending() + pending,
                    std::size_t(session.buffers.pending_length() - pending));
    EXPECT_TRUE(all.starts_with("update 'A' { 'F'='vvvv")) << all.substr(0, 40);
    EXPECT_GT(all.size(), std::size_t(max_send_backlog - default_conflation_threshold));
}

} // namespace
