/*
 * Drives a proxy session in the test process, with no host and no run loop, and checks the text it
 * queues for the host. A test passes an init line to accept_init() with a factory for the scripted
 * provider, starts the provider where that matters, then either copies request bytes into the
 * receive buffer and calls process_lines(), or calls pump_provider(). The settings in the init
 * line decide how the provider answers, so a test's expected output follows from its own script. A
 * false return from process_lines() or pump_provider() means the connection is to end. Broken
 * invariants are checked as death tests, and object lifetimes through reference counts.
 */
#include "rt/proxy/session.h"

#include "rt/proxy/fake_config.h"
#include "rt/proxy/limits.h"
#include "rt/proxy/report_sites.h"
#include "rt/proxy/rt_tick.h"
#include "tests/rt/proxy/scripted_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The report a broken invariant of the server ends with, as hosts read it.
std::string ouch_at(int site) {
    // Has to agree with the text the server writes when it dies, because EXPECT_DEATH matches it
    // as a pattern against the child's error output.
    return "OUCH at rt/proxy/server:" + std::to_string(site);
}

// GoogleTest builds a new fixture for each test, so no session state passes from one test to
// another. Table tests still create a session per row, as a session takes one init line and keeps
// its provider and buffers.
class Session : public ::testing::Test {
protected:
    // Static, so that it can be handed to accept_init() as a plain factory, for the fixture's
    // session and for local ones alike.
    static CV::rt_provider* make(CV::rt_consumer* consumer, fake_config* config,
                                 provider_options* options) {
        // Must come from new: the provider's destroy() deletes the object itself.
        return new scripted_provider(consumer, config, options);
    }

    bool init(const std::string& line) { return session.accept_init(line.c_str(), make); }

    // Init and start; the output so far is dropped.
    void started(const std::string& settings) {
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_TRUE(init("init " + settings));
        session.start_provider();
        // Takes the "up" line that a provider starting as running causes, so later comparisons see
        // only what the test itself brought about.
        output();
    }

    // The downcast holds because make() is the only factory used here. Needs an init line that got
    // as far as creating the provider, and must not be used after session.close().
    scripted_provider& provider() {
        return *static_cast<scripted_provider*>(session.provider.get());
    }

    // Feeds bytes as reads from the host would, at most read_chunk at a time, so a long line
    // arrives in several pieces. Nothing is handled until process_lines() or next_line() is
    // called.
    void input(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += read_chunk) {
            std::string chunk = bytes.substr(at, read_chunk);
            // Space is asked for anew in each round, after received() has accounted for the
            // previous piece.
            std::memcpy(session.buffers.receive_space(), chunk.data(), chunk.size());
            session.buffers.received(int(chunk.size()));
        }
    }

    // Everything queued for the host since the last call.
    std::string output() {
        std::string text(session.buffers.pending(), session.buffers.pending_length());
        // The copy above has to come first: this call gives up the pending bytes.
        session.buffers.sent(session.buffers.pending_length());
        return text;
    }

    proxy_session session;
};

// The last column tells how far init got. A create_error leaves no provider, while a config_error
// is reported by a provider that already exists and stays with the session. The unquoted value in
// "source=S" makes the whole line invalid.
TEST_F(Session, RefusedInitLinesAnswerWithAStateMessage) {
    struct row {
        const char* line;
        const char* answer;
        bool provider_exists;
    } rows[] = {
        {"", "state_msg 'Invalid proxy init'\r\n", false},
        {"open 'X'", "state_msg 'Invalid proxy init'\r\n", false},
        {"init source=S", "state_msg 'Invalid proxy init'\r\n", false},
        {"init create_error='CoInitializeEx failed'", "state_msg 'CoInitializeEx failed'\r\n",
         false},
        {"init config_error='No fids configured'", "state_msg 'No fids configured'\r\n", true},
        {"init conflate='yes'", "state_msg 'Invalid conflate option'\r\n", false},
    };
    for (const row& r : rows) {
        proxy_session fresh;
        EXPECT_FALSE(fresh.accept_init(r.line, make)) << r.line;
        EXPECT_EQ(std::string(fresh.buffers.pending(), fresh.buffers.pending_length()), r.answer);
        EXPECT_EQ(fresh.provider.get() != nullptr, r.provider_exists) << r.line;
    }
}

// The 400 field names take 5890 bytes and the 300 extra settings 6980, so the line is close to
// 12900 bytes long and is put together from many reads.
TEST_F(Session, InitLineWithHundredsOfFieldsPasses) {
    std::string line = "init source='S' fids='";
    for (int i = 0; i < 400; ++i)
        line += "FIELD_NAME_" + std::to_string(i) + ";";
    line += "'";
    for (int i = 0; i < 300; ++i)
        line += " key" + std::to_string(i) + "='some value " + std::to_string(i) + "'";
    ASSERT_GT(line.size(), 10000u);
    input(line + "\r\nopen 'X'\n");
    // Takes the init line only; the open line behind it stays buffered for process_lines().
    const char* got = session.buffers.next_line();
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(session.accept_init(got, make));
    // An accepted init line is silent; "up" is sent by start_provider(), which this test never
    // calls.
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(session.process_lines()); // the open line that came with it
    EXPECT_EQ(provider().calls.open, 1);
}

// Script state 3 is starting, 4 running and 5 stopped. Only running sends "up" and sets up_sent; a
// provider that is still starting gets its "up" later, from pump_provider().
TEST_F(Session, StartResults) {
    struct row {
        const char* settings;
        int state;
        const char* output;
    } rows[] = {
        {"start='3'", CV::starting, ""},
        {"", CV::running, "up\r\n"},
        {"start='5' on_start='msg Initialize failed'", CV::stopped,
         "state_msg 'Initialize failed'\r\n"},
    };
    for (const row& r : rows) {
        proxy_session fresh;
        ASSERT_TRUE(fresh.accept_init((std::string("init ") + r.settings).c_str(), make));
        EXPECT_EQ(fresh.start_provider(), r.state);
        EXPECT_EQ(std::string(fresh.buffers.pending(), fresh.buffers.pending_length()), r.output);
        EXPECT_EQ(fresh.up_sent, r.state == CV::running);
    }
}

TEST_F(Session, StartOutsideTheRunStatesIsABrokenInvariant) {
    ASSERT_TRUE(init("init start='7'"));
    // The statement runs in a child process, so the death leaves this process and its session as
    // they were.
    EXPECT_DEATH(session.start_provider(), ouch_at(server_site::bad_start_state));
}

TEST_F(Session, UpIsSentOnceAndAFallBackAfterItEndsTheConnection) {
    // Bars separate the pumps and each call takes the next one: 3 keeps waiting, 4 brings "up",
    // the third only logs and sends no second "up", and the fourth falls back to 3. That fall is
    // turned into stopped and a false return, so the fifth entry is never reached.
    started("start='3' pumps='state 3|state 4|log more|state 3|log never'");
    int state = CV::starting;
    EXPECT_TRUE(session.pump_provider(state)); // still connecting: keep waiting
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(session.pump_provider(state));
    EXPECT_EQ(state, CV::running);
    EXPECT_EQ(output(), "up\r\n");
    EXPECT_TRUE(session.pump_provider(state));
    EXPECT_EQ(output(), "log 'more'\r\n");
    EXPECT_FALSE(session.pump_provider(state));
    EXPECT_EQ(state, CV::stopped);
    EXPECT_EQ(output(), "");
}

TEST_F(Session, PumpReportingStoppedEndsTheConnection) {
    // Semicolons separate actions within one pump. The message is queued before the state changes,
    // so the host still gets the reason although the call returns false.
    started("pumps='msg lost;state 5'");
    int state = CV::running;
    EXPECT_FALSE(session.pump_provider(state));
    EXPECT_EQ(state, CV::stopped);
    EXPECT_EQ(output(), "state_msg 'lost'\r\n");
}

// The provider sees both opens and answers each with an image, but the registry holds one entry
// for the two.
TEST_F(Session, RepeatedOpenPassesTheSameEntryAgain) {
    started("on_open='image * :warning=Opening;attach *'");
    input("open 'X'\nopen 'X'\n");
    EXPECT_TRUE(session.process_lines());
    EXPECT_EQ(provider().calls.open, 2);
    EXPECT_EQ(session.subscriptions.size(), 1u);
    EXPECT_EQ(output(), "image 'X' warning 'Opening' { }\r\nimage 'X' warning 'Opening' { }\r\n");
}

// Of the six lines only three reach the provider: the first close has no subscription yet, 'x'
// differs in case from 'X', and the last close of 'X' comes after its removal. An ignored close is
// no error, so process_lines() goes on to open 'Y'.
TEST_F(Session, ClosesOfUnknownItemsAreIgnored) {
    started("trace='1' on_open=''");
    input("close 'X'\nopen 'X'\nclose 'x'\nclose 'X'\nclose 'X'\nopen 'Y'\n");
    EXPECT_TRUE(session.process_lines());
    EXPECT_EQ(output(), "log 'trace: open X'\r\nlog 'trace: close X'\r\nlog 'trace: open Y'\r\n");
    EXPECT_EQ(session.find_item(nullptr, "X"), nullptr);
    EXPECT_NE(session.find_item(nullptr, "Y"), nullptr);
}

TEST_F(Session, NothingOfAClosedItemFollowsItsClose) {
    // The data source publishes inside its own close, as an update fired inside the API's
    // unregistration does; only the other item's update goes out.
    started("on_open='' on_close='update X N=1;update Y N=2'");
    input("open 'X'\nopen 'Y'\nclose 'X'\n");
    // While the close script runs, X can no longer be looked up, so its update turns into the log
    // line; Y is still subscribed and gets N=2.
    EXPECT_TRUE(session.process_lines());
    EXPECT_EQ(output(), "log 'no subscription for X'\r\nupdate 'Y' { 'N'='2' }\r\n");
    EXPECT_EQ(session.find_item(nullptr, "X"), nullptr);
}

TEST_F(Session, ItemNamesAreCaseSensitive) {
    started("");
    input("open 'abc'\nopen 'ABC'\n");
    EXPECT_TRUE(session.process_lines());
    EXPECT_EQ(session.subscriptions.size(), 2u);
    EXPECT_NE(session.find_item(nullptr, "abc"), session.find_item(nullptr, "ABC"));
}

// With this setting a request carries two strings, and the source is repeated in the output. The
// entry is found only under its source; a null source is a different key, not a wildcard.
TEST_F(Session, SourcesInRequestsArePartOfTheKey) {
    started("source_in_requests='1' on_open='image * :info'");
    input("open 'S' 'X'\n");
    EXPECT_TRUE(session.process_lines());
    EXPECT_EQ(output(), "image 'S' 'X' info null { }\r\n");
    EXPECT_NE(session.find_item("S", "X"), nullptr);
    EXPECT_EQ(session.find_item(nullptr, "X"), nullptr);
    input("open 'X'\n"); // one string is malformed now
    EXPECT_FALSE(session.process_lines());
}

// Results are used up one per call: with '0,1' A succeeds, B fails and C never reaches the
// provider, which gives two opens. The entry of the failed open stays, hence two entries; likewise
// a failed close leaves its entry in place.
TEST_F(Session, AFailedRequestEndsTheConnectionBeforeTheNextLine) {
    struct row {
        const char* settings;
        const char* lines;
        int opens, closes;
        std::size_t entries;
    } rows[] = {
        {"open_results='0,1' on_open='msg refused'", "open 'A'\nopen 'B'\nopen 'C'\n", 2, 0, 2},
        {"close_results='1' on_open=''", "open 'A'\nclose 'A'\nopen 'C'\n", 1, 1, 1},
    };
    for (const row& r : rows) {
        proxy_session fresh;
        ASSERT_TRUE(fresh.accept_init((std::string("init ") + r.settings).c_str(), make));
        fresh.buffers.send_buffer.clear();
        std::string bytes = r.lines;
        std::memcpy(fresh.buffers.receive_space(), bytes.data(), bytes.size());
        fresh.buffers.received(int(bytes.size()));
        EXPECT_FALSE(fresh.process_lines()) << r.settings;
        auto& p = *static_cast<scripted_provider*>(fresh.provider.get());
        EXPECT_EQ(p.calls.open, r.opens) << r.settings;
        EXPECT_EQ(p.calls.close, r.closes) << r.settings;
        EXPECT_EQ(fresh.subscriptions.size(), r.entries) << r.settings;
    }
}

// The s suffix keeps the NUL bytes in the literals, which a plain C string would end at. The log
// action in on_open and the valid open 'Z' after each bad line are there to show up in the output
// if anything were still passed on.
TEST_F(Session, MalformedLinesEndTheConnectionSilently) {
    using namespace std::string_literals;
    // A NUL byte, raw or escaped, would otherwise cut the name ('A\x00B' opened as 'A').
    for (const std::string& line :
         {"\n"s, "subscribe 'X'\n"s, "open X\n"s, "open 'X' 'Y'\n"s, "open 'X\n"s,
          "init source='S'\n"s, "open 'A'\0 'B'\n"s, "open 'A\0B'\n"s, "open 'A'\0\n"s,
          "open 'A\\x00B'\n"s, "open 'C\\u0000D'\n"s, "open '\\uD800'\n"s}) {
        proxy_session fresh;
        ASSERT_TRUE(fresh.accept_init("init on_open='log opened'", make));
        std::string bytes = line + "open 'Z'\n";
        std::memcpy(fresh.buffers.receive_space(), bytes.data(), bytes.size());
        fresh.buffers.received(int(bytes.size()));
        EXPECT_FALSE(fresh.process_lines()) << line;
        EXPECT_EQ(fresh.buffers.pending_length(), 0) << line;
        EXPECT_EQ(fresh.subscriptions.size(), 0u) << line;
    }
}

TEST_F(Session, OverlongRequestLineEndsTheConnection) {
    started("");
    // The name alone has max_line_length bytes; the command, space and quotes add seven more.
    input("open '" + std::string(max_line_length, 'x') + "'\n");
    EXPECT_FALSE(session.process_lines());
    EXPECT_EQ(provider().calls.open, 0);
}

// Result 2 has a report site of its own, for open and close separately, and other values outside 0
// and 1 share the "bad" site. The last two rows reach the consumer's unsupported calls from inside
// an open.
TEST_F(Session, ResultsOutsideOkAndFailedAreBrokenInvariants) {
    struct row {
        const char* settings;
        const char* lines;
        std::string report;
    } rows[] = {
        {"open_results='2'", "open 'X'\n", ouch_at(server_site::open_result_2)},
        {"open_results='-1'", "open 'X'\n", ouch_at(server_site::bad_open_result)},
        {"close_results='2'", "open 'X'\nclose 'X'\n", ouch_at(server_site::close_result_2)},
        {"close_results='7'", "open 'X'\nclose 'X'\n", ouch_at(server_site::bad_close_result)},
        {"on_open='unsupported_1'", "open 'X'\n", ouch_at(server_site::unsupported_consumer_1)},
        {"on_open='unsupported_2'", "open 'X'\n", ouch_at(server_site::unsupported_consumer_2)},
    };
    for (const row& r : rows) {
        proxy_session fresh;
        ASSERT_TRUE(fresh.accept_init((std::string("init ") + r.settings).c_str(), make));
        std::string bytes = r.lines;
        std::memcpy(fresh.buffers.receive_space(), bytes.data(), bytes.size());
        fresh.buffers.received(int(bytes.size()));
        EXPECT_DEATH(fresh.process_lines(), r.report);
    }
}

TEST_F(Session, TickStateKeepsOnlyTheLastMessage) {
    started("");
    input("open 'X'\n");
    ASSERT_TRUE(session.process_lines());
    output();
    subscription* entry = session.find_item(nullptr, "X");
    CV::handle tick = session.new_tick(CV::update, entry);
    // The caller holds the only reference, so resetting the handle below destroys the tick.
    EXPECT_EQ(tick.get()->reference_count(), 1);
    auto* t = tick.as<rt_tick>();
    CV::handle first = CV::make_string("first");
    CV::handle second = CV::make_string("second");
    session.set_tick_state(t, CV::level_info, first.as<CV::string>());
    EXPECT_EQ(first.get()->reference_count(), 2);
    session.set_tick_state(t, CV::level_error, second.as<CV::string>());
    // Setting a second message releases the first, which leaves only the test's own handle.
    EXPECT_EQ(first.get()->reference_count(), 1);
    CV::handle name = CV::make_string("BID");
    CV::handle value = CV::make_string("1.25");
    session.add_tick_field(t, name.as<CV::string>(), value.as<CV::string>());
    session.publish_tick(t, false);
    EXPECT_EQ(output(), "update 'X' error 'second' { 'BID'='1.25' }\r\n");
    EXPECT_EQ(value.get()->reference_count(), 2); // publishing neither changes nor releases it
    // Ends the tick and with it the references it held on the field value and the last message.
    tick.reset();
    EXPECT_EQ(value.get()->reference_count(), 1);
    EXPECT_EQ(second.get()->reference_count(), 1);
}

// The limit applies to the formatted text: 1022 and 1023 pass whole, 1024 and 5000 both come out
// as 1023.
TEST_F(Session, LogTextIsCutTo1023Bytes) {
    started("");
    session.log("%s=%d", "n", 42);
    EXPECT_EQ(output(), "log 'n=42'\r\n");
    for (int length : {1022, 1023, 1024, 5000}) {
        std::string long_text(std::size_t(length), 'x');
        session.log("%s", long_text.c_str());
        std::string expected =
            "log '" + std::string(std::size_t(std::min(length, 1023)), 'x') + "'\r\n";
        EXPECT_EQ(output(), expected) << length;
    }
    // These are 1023 raw bytes, so nothing is lost. Quoting then turns the newline into two
    // characters, making 1024; a cut after quoting would have dropped the final 'n'.
    session.log("%s", std::string(1022, 'x').append("\n").c_str()); // cut before quoting
    EXPECT_EQ(output(), "log '" + std::string(1022, 'x') + "\\n'\r\n");
}

// A null text is written as a bare null and an empty one as '', so the host can tell them apart.
TEST_F(Session, StateMessagesAndFeedStatus) {
    started("pumps='msg_null;msg;feed up F;feed 0 F gone'");
    int state = CV::running;
    session.pump_provider(state);
    EXPECT_EQ(output(), "state_msg null\r\nstate_msg ''\r\nfeed_up 'F' null\r\n"
                        "feed_removed 'F' 'gone'\r\n");
}

TEST_F(Session, RepeatRunsOneActionWithItsWords) {
    // The semicolon in the value is written %3B because a plain one would end the action. A count
    // of 0 runs nothing, so "never" is not logged.
    started("on_open='' pumps='repeat 2 update X A=1 B=%3B;repeat 0 log never'");
    input("open 'X'\n");
    ASSERT_TRUE(session.process_lines());
    int state = CV::running;
    session.pump_provider(state);
    EXPECT_EQ(output(), "update 'X' { 'A'='1' 'B'=';' }\r\nupdate 'X' { 'A'='1' 'B'=';' }\r\n");
}

// The slot behind item_data() owns a reference: the count is 2 while the item is open and back to
// 1 once it is closed. session.close() does the same for items still open, and drops the provider
// too.
TEST_F(Session, AttachmentIsReleasedWithItsSubscription) {
    started("on_open=''");
    input("open 'X'\n");
    ASSERT_TRUE(session.process_lines());
    CV::handle attachment = CV::make_string("a");
    *session.item_data(session.find_item(nullptr, "X")) = attachment;
    EXPECT_EQ(attachment.get()->reference_count(), 2);
    input("close 'X'\n");
    ASSERT_TRUE(session.process_lines());
    EXPECT_EQ(attachment.get()->reference_count(), 1);

    input("open 'Y'\n");
    ASSERT_TRUE(session.process_lines());
    *session.item_data(session.find_item(nullptr, "Y")) = attachment;
    session.close();
    EXPECT_EQ(attachment.get()->reference_count(), 1);
    EXPECT_EQ(session.provider.get(), nullptr);
}

TEST_F(Session, OutputBeyondTheBacklogLimitEndsTheConnection) {
    started("on_open='' pumps='flood 70000 X 1000'");
    input("open 'X'\n");
    ASSERT_TRUE(session.process_lines());
    int state = CV::running;
    EXPECT_FALSE(session.pump_provider(state));
    EXPECT_TRUE(session.buffers.backlog_exceeded());
    // The queue may pass the limit by a last message, hence the 1100 bytes of room, and must come
    // within 100 of it; the rest of the flood is discarded.
    EXPECT_LE(session.buffers.pending_length(), max_send_backlog + 1100);
    EXPECT_GT(session.buffers.pending_length(), max_send_backlog - 100);
    // Nothing more is queued, and no further request is handled.
    input("open 'Y'\n");
    // Once the limit has been passed, the buffered open 'Y' is left alone and the count stays at
    // the one open made before the flood.
    EXPECT_FALSE(session.process_lines());
    EXPECT_EQ(provider().calls.open, 1);
}

} // namespace
