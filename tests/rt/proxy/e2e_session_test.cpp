// Whole connections with the test build of the server: what the host sends, in which pieces,
// and the exact bytes that come back until the server closes and exits with 0. The scripted
// provider's behaviour comes from the init line (see scripted_provider.cpp).

#include "tests/rt/proxy/e2e_host.h"

#include <vector>

namespace {

// One move of a conversation, seen from the host's side. For half_close the bytes are empty and
// not looked at.
struct step {
    enum { send, expect, half_close } what;
    std::string bytes;
};

step send(std::string bytes) {
    return {step::send, std::move(bytes)};
}
step expect(std::string bytes) {
    return {step::expect, std::move(bytes)};
}
// Ends only the host's sending direction. The host can still read, which is why rows can list
// server output after this step.
const step host_closes{step::half_close, ""};

struct conversation {
    const char* name;
    std::vector<step> steps;
    std::string tail; // everything after the last expectation, up to the server's close
};

// Each row gets a connection of its own, so no provider setting or subscription carries over. A
// failed ASSERT leaves only this function, and the caller's loop goes on with the next row.
void run(const conversation& c) {
    SCOPED_TRACE(c.name);
    e2e::connection connection;
    ASSERT_TRUE(connection.ok());
    for (const step& s : c.steps) {
        if (s.what == step::send)
            connection.send(s.bytes);
        else if (s.what == step::expect)
            connection.expect(s.bytes);
        else
            connection.half_close();
    }
    // Must come last: it takes whatever the expectations have not consumed, so a second up or a
    // line after down makes the row fail.
    connection.closes_with(c.tail);
}

// What follows the item name when on_open is left at its default: level warning, message Opening,
// no fields. The leading blank lets rows append it straight to the quoted item.
const std::string opening = " warning 'Opening' { }\r\n";
// The complete output when the init line itself is refused; no up comes before it.
const std::string invalid_init = "state_msg 'Invalid proxy init'\r\ndown\r\n";

TEST(e2e_session, init_line) {
    // Builds one legal line of 7994 bytes from 300 pairs, f0 to f299. It must be accepted, unlike
    // the row below whose value alone has 70000 bytes.
    std::string fields = "init";
    for (int i = 0; i < 300; ++i)
        fields += " f" + std::to_string(i) + "='BID;ASK;LAST;VOLUME'";
    // Refused rows have no host_closes, so the server must end the connection unasked. In the
    // create_error row the escaped quote is undone by parsing and escaped again on output. In the
    // last row start returns 5 with tracing on, so the missing stop trace shows that stop is not
    // called.
    const conversation rows[] = {
        {"accepted, host closes first",
         {send("init\r\n"), expect("up\r\n"), host_closes},
         "down\r\n"},
        {"host closes before the init line", {host_closes}, "down\r\n"},
        {"a few hundred fields",
         {send(fields + "\r\n"), expect("up\r\n"), host_closes},
         "down\r\n"},
        {"empty line", {send("\r\n")}, invalid_init},
        {"first word not init", {send("open 'X'\r\n")}, invalid_init},
        {"unquoted value", {send("init source=VIREO\r\n")}, invalid_init},
        {"name without value", {send("init a='1' b\r\n")}, invalid_init},
        {"unterminated value", {send("init a='1\r\n")}, invalid_init},
        {"longer than the line limit",
         {send("init a='" + std::string(70000, 'x') + "'\r\n")},
         invalid_init},
        {"refused by the provider's configuration",
         {send("init config_error='No fids configured'\r\n")},
         "state_msg 'No fids configured'\r\ndown\r\n"},
        {"provider cannot be made",
         {send("init create_error='it\\'s broken'\r\n")},
         "state_msg 'it\\'s broken'\r\ndown\r\n"},
        {"start says stopped: no up, no stop",
         {send("init start='5' trace='1' on_start='msg bye'\r\n")},
         "log 'trace: start'\r\nstate_msg 'bye'\r\ndown\r\n"},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(e2e_session, up_is_sent_once_and_down_is_last) {
    // Run state 3 is starting, 4 running and 5 stopped. Each pump plays one group between bars:
    // with 'log one|state 4|state 4|log after' the first logs, the second brings up, the third
    // repeats state 4 without another up, and the fourth logs again.
    const conversation rows[] = {
        {"running from start, running again in a pump",
         {send("init pumps='state 4|log after'\r\n"), expect("up\r\nlog 'after'\r\n"), host_closes},
         "down\r\n"},
        {"running only after two pumps",
         {send("init start='3' pumps='log one|state 4|state 4|log after'\r\n"),
          expect("log 'one'\r\nup\r\nlog 'after'\r\n"), host_closes},
         "down\r\n"},
        {"falling back to starting after up ends the connection",
         {send("init trace='1' pumps='state 3'\r\n")},
         "log 'trace: start'\r\nup\r\nlog 'trace: pump'\r\nlog 'trace: stop'\r\ndown\r\n"},
        {"provider stops in a pump, after its own message",
         {send("init pumps='msg gone;state 5'\r\n")},
         "up\r\nstate_msg 'gone'\r\ndown\r\n"},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(e2e_session, lines_in_any_segmentation) {
    // Expected output of the flood row: up, then 20000 lines of 1023 bytes. No image comes first,
    // since on_open in that row replaces the default action.
    std::string flood = "up\r\n";
    const std::string update = "update 'X' { 'F'='" + std::string(1000, 'v') + "' }\r\n";
    for (int i = 0; i < 20000; ++i)
        flood += update;
    // The place of host_closes matters. After an expect, the reply must have come while the input
    // was still open. Directly after the send, the output moves to the tail, and the open must
    // still be answered before down.
    const conversation rows[] = {
        {"init and open in one segment",
         {send("init\r\nopen 'X'\r\n"), expect("up\r\nimage 'X'" + opening), host_closes},
         "down\r\n"},
        // Nothing queued by start, so no socket event follows: the open is handled at once.
        {"init and open in one segment, start queues nothing",
         {send("init start='3' pumps='state 4'\r\nopen 'X'\r\n"),
          expect("image 'X'" + opening + "up\r\n"), host_closes},
         "down\r\n"},
        // The first read after the init line finds the end of the host's input.
        {"init and open, then the host's end of input at once",
         {send("init\r\nopen 'X'\r\n"), host_closes},
         "up\r\nimage 'X'" + opening + "down\r\n"},
        {"init and open, then the end of input, start queues nothing",
         {send("init start='3'\r\nopen 'X'\r\n"), host_closes},
         "image 'X'" + opening + "down\r\n"},
        {"a line split across sends, inside an escape",
         {send("init\r\nop"), expect("up\r\n"), send("en 'a\\"), send("'b'\r"), send("\n"),
          expect("image 'a\\'b'" + opening), host_closes},
         "down\r\n"},
        {"LF alone and trailing blanks end a line",
         {send("init \t\nopen 'X' \t\n"), expect("up\r\nimage 'X'" + opening), host_closes},
         "down\r\n"},
        // 20 MB at once is more than the socket takes: the rest goes out in partial sends.
        {"output larger than the socket buffers",
         {send("init on_open='flood 20000 * 1000'\r\nopen 'X'\r\n"), expect(flood), host_closes},
         "down\r\n"},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(e2e_session, open_and_close_through_the_registry) {
    std::string many_opens, floods; // 2 MB from each of the two opens
    for (int i = 0; i < 20000; ++i)
        many_opens += "open 'B'\r\n";
    // A comes before B, as the opens arrive. B's updates are expected although its open is
    // refused, because on_open publishes them before open_item returns its result.
    for (const char* item : {"A", "B"})
        for (int i = 0; i < 2000; ++i)
            floods +=
                "update '" + std::string(item) + "' { 'F'='" + std::string(1000, 'v') + "' }\r\n";
    // Result lists are used up one call at a time: '0,1' accepts A and refuses B, whose image was
    // published inside the call and still goes out, while C gets no call. Opening X twice makes
    // two provider calls and two images, yet one close removes it.
    const conversation rows[] = {
        {"repeated open, unknown close, double close, case-sensitive names",
         {send("init trace='1' on_open='image *' on_close='update X;update abc;update ABC'\r\n"
               "open 'X'\r\nopen 'X'\r\nclose 'Y'\r\nclose 'X'\r\nclose 'X'\r\n"
               "open 'abc'\r\nopen 'ABC'\r\nclose 'abc'\r\n"),
          expect("log 'trace: start'\r\nup\r\n"
                 "log 'trace: open X'\r\nimage 'X' { }\r\n"
                 "log 'trace: open X'\r\nimage 'X' { }\r\n"
                 // close 'Y' is ignored: no provider call, no reply; nothing of X follows
                 // its close, not even what the close itself publishes
                 "log 'trace: close X'\r\nlog 'no subscription for X'\r\n"
                 "log 'no subscription for abc'\r\nlog 'no subscription for ABC'\r\n"
                 // the second close 'X' finds nothing
                 "log 'trace: open abc'\r\nimage 'abc' { }\r\n"
                 "log 'trace: open ABC'\r\nimage 'ABC' { }\r\n"
                 "log 'trace: close abc'\r\nlog 'no subscription for X'\r\n"
                 "log 'no subscription for abc'\r\nupdate 'ABC' { }\r\n"),
          host_closes},
         "log 'trace: stop'\r\ndown\r\n"},
        {"open refused: later lines of the same segment are not handled",
         {send("init trace='1' open_results='0,1'\r\nopen 'A'\r\nopen 'B'\r\nopen 'C'\r\n")},
         "log 'trace: start'\r\nup\r\nlog 'trace: open A'\r\nimage 'A'" + opening +
             "log 'trace: open B'\r\nimage 'B'" + opening + "log 'trace: stop'\r\ndown\r\n"},
        {"close refused ends the connection",
         {send("init trace='1' close_results='1'\r\nopen 'A'\r\nclose 'A'\r\nopen 'B'\r\n")},
         "log 'trace: start'\r\nup\r\nlog 'trace: open A'\r\nimage 'A'" + opening +
             "log 'trace: close A'\r\nlog 'trace: stop'\r\ndown\r\n"},
        // The proxy ends while the host is still sending: it reads and drops the rest, so the
        // host sees every line and then an orderly end, not a reset.
        {"open refused while the host is still sending",
         {send("init open_results='1'\r\nopen 'A'\r\n" + many_opens)},
         "up\r\nimage 'A'" + opening + "down\r\n"},
        {"open refused after much output, while the host is still sending",
         {send("init on_open='flood 2000 * 1000' open_results='0,1'\r\nopen 'A'\r\nopen "
               "'B'\r\n" +
               many_opens)},
         "up\r\n" + floods + "down\r\n"},
        {"request longer than the line limit while the host is still sending",
         {send("init\r\nopen '" + std::string(70000, 'x') + "'\r\n" + many_opens)},
         "up\r\ndown\r\n"},
        {"requests with a source when the provider asks for one",
         {send("init source_in_requests='1'\r\nopen 'S' 'X'\r\nopen 'X'\r\nopen 'S' 'Y'\r\n")},
         "up\r\nimage 'S' 'X'" + opening + "down\r\n"},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(e2e_session, a_malformed_request_ends_the_connection_without_reply) {
    for (const char* bad : {"open X\r\n", "open 'a' 'b'\r\n", "subscribe 'X'\r\n", "\r\n",
                            "open 'X\r\n", "close\r\n"}) {
        SCOPED_TRACE(bad);
        // The valid open of Y behind the bad line would produce an image if handling went on, so
        // its absence from the tail shows that the connection ended at the bad line.
        run({bad, {send(std::string("init\r\n") + bad + "open 'Y'\r\n")}, "up\r\ndown\r\n"});
    }
}

TEST(e2e_session, host_closing_its_socket_ends_the_proxy_normally) {
    e2e::connection c;
    ASSERT_TRUE(c.ok());
    c.send("init\r\nopen 'X'\r\n");
    // Waits for the image first, so the socket goes away under a running server that has a live
    // subscription.
    c.expect("up\r\nimage 'X'" + opening);
    c.proxy().close_socket();
    // With the whole socket closed the host can no longer read a down line, so the exit code and
    // the error output are what remains to check.
    EXPECT_EQ(c.proxy().wait_exit(e2e::patience_ms), 0);
    EXPECT_EQ(c.proxy().captured_errors(), "");
}

} // namespace
