// The hand-over seen from the host: the real test server, a real loopback socket, and a host
// that breaks the hand-over in each way the server must refuse.

#include "tests/rt/proxy/e2e_host.h"

namespace {

TEST(e2e_handshake, greeting_and_a_clean_hand_over) {
    e2e::connection c;
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.proxy().greeting(), "proxy vireo 1305\r\n");
    c.send("init\r\n");
    c.expect("up\r\n");
    c.half_close();
    c.closes_with("down\r\n");
}

TEST(e2e_handshake, every_broken_hand_over_is_fatal_with_its_message) {
    const std::string broken_pipe = FH::system_text(ERROR_BROKEN_PIPE);
    struct row {
        FH::misbehave mode;
        std::string report;
    } rows[] = {
        {FH::misbehave::bad_echo, "Handshake failed: <mismatch>"},
        {FH::misbehave::short_echo, "Handshake failed [read]: <short read>"},
        {FH::misbehave::close_without_echo, "Handshake failed [read]: " + broken_pipe},
        {FH::misbehave::no_description, "Handshake failed [sock_info read]: " + broken_pipe},
        {FH::misbehave::short_description, "Handshake failed [sock_info read]: <short read>"},
        {FH::misbehave::extra_byte, "Handshake failed: <unexpected data>"},
        {FH::misbehave::no_stdout,
         "Handshake failed [write]: " + FH::system_text(ERROR_INVALID_HANDLE)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.report);
        auto proxy = e2e::start(r.mode);
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->wait_exit(e2e::patience_ms), 4711);
        EXPECT_EQ(proxy->captured_errors(), r.report);
    }
}

} // namespace
