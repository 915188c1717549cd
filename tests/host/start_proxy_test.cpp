/*
 * Starts a real child process, fake_proxy.exe, and checks what the host sees of it from the
 * greeting to the exit code. The argument string passed through fake() picks how the child
 * behaves. A successful start yields an object that owns the conversation: greeting first, then
 * traffic over its socket, then exit code and captured error text. A failed start yields a false
 * result and leaves its reason in start_failure.
 */
#include "host/host_socket.h"
#include "host/start_proxy.h"

#include <gtest/gtest.h>

namespace {

FH::start_options fake(const wchar_t* arguments) {
    FH::start_options o;
    o.program = FH::next_to_this_program(L"fake_proxy.exe");
    o.arguments = arguments;
    o.errors = FH::error_output::capture;
    return o;
}

TEST(start_proxy, hand_over_to_a_well_behaved_child) {
    FH::start_failure failure;
    auto proxy = FH::start_proxy(fake(L"serve"), failure);
    ASSERT_TRUE(proxy) << failure.text;
    EXPECT_EQ(proxy->greeting(), "proxy fake 7\r\n");

    ASSERT_TRUE(FH::send_all(proxy->socket(), "init\r\nopen 'a\\'b'\r\n"));
    std::string received;
    // The reply may arrive in pieces, so this reads until the tail of the second log line has come
    // in.
    ASSERT_TRUE(FH::receive_until(proxy->socket(), received, "b\\''\r\n", 10000)) << received;
    // The child quotes each received line again: `open 'a\'b'` comes back as `open \'a\\\'b\'`,
    // each quote gaining a backslash and the old backslash doubled.
    EXPECT_EQ(received, "up\r\nlog 'init'\r\nlog 'open \\'a\\\\\\'b\\''\r\n");

    // Half-closing lets the child see the end of its input and still say goodbye.
    shutdown(proxy->socket(), SD_SEND);
    bool closed = false;
    EXPECT_EQ(FH::receive_until_closed(proxy->socket(), 10000, closed), "down\r\n");
    EXPECT_TRUE(closed);
    EXPECT_EQ(proxy->wait_exit(10000), 0);
    // The child checks that the pipe broke after the description: no host handle leaked into it.
    EXPECT_EQ(proxy->captured_errors(), "");
}

TEST(start_proxy, start_failures_are_one_readable_error) {
    struct row {
        const wchar_t* arguments;
        unsigned timeout_ms;
        const char* text;
        // -1 when the child has no exit code of its own to report.
        long exit_code;
    } rows[] = {
        {L"exit 5 oops", 15000,
         "the proxy closed its standard output without a greeting (the proxy ended with exit "
         "code 5)",
         5},
        {L"garbage", 15000,
         "unexpected greeting from the proxy: \"hello world\" (the proxy ended with exit code 7)",
         7},
        {L"hang", 300,
         "no greeting from the proxy within 300 ms (the proxy did not end; terminated)", -1},
    };
    for (const row& r : rows) {
        FH::start_options o = fake(r.arguments);
        o.greeting_timeout_ms = r.timeout_ms;
        FH::start_failure failure;
        EXPECT_FALSE(FH::start_proxy(o, failure));
        EXPECT_EQ(failure.text, r.text);
        EXPECT_EQ(failure.exit_code, r.exit_code);
    }
}

TEST(start_proxy, missing_program) {
    FH::start_options o = fake(L"");
    o.program = FH::next_to_this_program(L"no-such-proxy.exe");
    FH::start_failure failure;
    EXPECT_FALSE(FH::start_proxy(o, failure));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(failure.text.rfind("cannot start " + FH::wide_to_utf8(o.program.c_str()) + ": ", 0),
              0u)
        << failure.text;
    EXPECT_GT(failure.text.size(), 14 + o.program.size() + 2);
    EXPECT_EQ(failure.exit_code, -1);
}

TEST(start_proxy, captures_the_childs_standard_error) {
    // A misbehaving start hands the process back without reading its greeting.
    FH::start_failure failure;
    FH::start_options o = fake(L"exit 4 report");
    o.mode = FH::misbehave::no_stdout;
    auto proxy = FH::start_proxy(o, failure);
    ASSERT_TRUE(proxy) << failure.text;
    EXPECT_EQ(proxy->wait_exit(10000), 4);
    EXPECT_EQ(proxy->captured_errors(), "report");
}

} // namespace
