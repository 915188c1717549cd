/*
 * Exercises the socket wrappers on real loopback TCP connections. The fixture builds a fresh
 * connected pair for each of its tests: one end plays the host, the other is the end whose
 * wrappers are under test. Data sent on one end is read on the other, and options are read back
 * through Winsock itself instead of through the wrappers. A separate probe runs the shared owner
 * cases on unconnected sockets. Winsock has to be started before any socket is made and is cleaned
 * up after the last one is closed.
 */
#include "W/socket.h"

#include "W/handle.h"
#include "owner_cases.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <string>

namespace {

// A connected loopback pair, as the host and this process hold it after the hand-over.
class socket_pair : public ::testing::Test {
protected:
    // Connects both ends on one thread: the listener's backlog completes the connection, so
    // connect returns before accept is called. The order bind, listen, connect, accept is
    // therefore required.
    void SetUp() override {
        ASSERT_TRUE(W::winsock_startup());
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays 0, which lets the system pick a free one; getsockname below reads the
        // chosen port back for connect.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        host = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_EQ(connect(host, reinterpret_cast<sockaddr*>(&address), size), 0);
        ours = accept(listener, nullptr, nullptr);
        closesocket(listener);
        ASSERT_NE(ours, INVALID_SOCKET);
    }
    // Sockets go before Winsock does. A test that closes an end itself must set the member to
    // INVALID_SOCKET, or that end would be closed a second time here.
    void TearDown() override {
        if (host != INVALID_SOCKET)
            W::close_socket(host);
        if (ours != INVALID_SOCKET)
            W::close_socket(ours);
        EXPECT_TRUE(W::winsock_cleanup());
    }

    // INVALID_SOCKET marks an end that is not open, which also covers a SetUp that stopped
    // halfway.
    W::socket_handle host = INVALID_SOCKET;
    W::socket_handle ours = INVALID_SOCKET;
};

TEST_F(socket_pair, non_blocking_receive_would_block_then_data_then_end_of_stream) {
    char buffer[16];
    ASSERT_TRUE(W::set_non_blocking(ours, true));
    EXPECT_EQ(W::socket_recv(ours, buffer, sizeof buffer), W::socket_would_block);
    EXPECT_EQ(W::last_socket_error(), WSAEWOULDBLOCK);

    W::event_select(ours, nullptr, 0); // nothing selected yet
    // Manual reset: the event stays signalled through a successful wait until ResetEvent is
    // called.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(W::event_select(ours, event, W::net_read | W::net_close));
    EXPECT_FALSE(W::wait_one(event, 0));
    EXPECT_EQ(W::socket_send(host, "up\n", 3), 3);
    EXPECT_TRUE(W::wait_one(event, -1));
    EXPECT_EQ(W::socket_recv(ours, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "up\n");

    // Without this reset the signal left by the data would satisfy the next wait, and the close
    // notification would go untested.
    ResetEvent(event);
    W::close_socket(host);
    host = INVALID_SOCKET;
    EXPECT_TRUE(W::wait_one(event, -1)); // the close is selected too
    // Zero bytes means the peer closed in an orderly way, as distinct from the would-block and
    // failure results.
    EXPECT_EQ(W::socket_recv(ours, buffer, sizeof buffer), 0);
    CloseHandle(event);
}

TEST_F(socket_pair, failures_are_minus_one) {
    char buffer[4];
    // Keeps the number of the closed socket. No new socket is made before the calls below, so this
    // test does not give the number a new meaning.
    SOCKET gone = ours;
    W::close_socket(ours);
    ours = INVALID_SOCKET;
    EXPECT_EQ(W::socket_recv(gone, buffer, sizeof buffer), W::socket_failed);
    EXPECT_EQ(W::socket_send(gone, "x", 1), W::socket_failed);
    EXPECT_FALSE(W::set_non_blocking(gone, true));
    EXPECT_FALSE(W::event_select(gone, nullptr, 0));
    EXPECT_FALSE(W::set_no_delay(gone));
    EXPECT_FALSE(W::set_send_buffer(gone, 65536));
}

TEST_F(socket_pair, no_delay_turns_off_holding_back_small_pieces) {
    // Asks Winsock directly, so a wrapper that reported success without changing the option would
    // be caught.
    auto no_delay = [](SOCKET s) {
        BOOL on = FALSE;
        int size = sizeof on;
        EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &size), 0);
        return on != FALSE;
    };
    EXPECT_FALSE(no_delay(ours));
    ASSERT_TRUE(W::set_no_delay(ours));
    EXPECT_TRUE(no_delay(ours));
    EXPECT_FALSE(no_delay(host)); // the peer's end keeps its own setting
}

TEST_F(socket_pair, send_buffer_size_is_set) {
    auto send_buffer = [](SOCKET s) {
        int bytes = 0;
        int size = sizeof bytes;
        EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&bytes), &size), 0);
        return bytes;
    };
    ASSERT_TRUE(W::set_send_buffer(ours, 20000));
    // Systems may round the size up (Linux doubles it), never down.
    EXPECT_GE(send_buffer(ours), 20000);
    // The upper bound leaves room for rounding, yet notices a size unrelated to the request: 20000
    // up to 79999 passes.
    EXPECT_LT(send_buffer(ours), 20000 * 4);
}

TEST_F(socket_pair, a_socket_from_a_protocol_description_works_and_is_not_inherited) {
    WSAPROTOCOL_INFOW info;
    static_assert(sizeof info == 628, "the hand-over carries exactly this description");
    // Duplicating for this same process lets one test play both sides of the hand-over.
    ASSERT_EQ(WSADuplicateSocketW(ours, GetCurrentProcessId(), &info), 0);
    W::socket_handle copy = W::socket_from_protocol_info(info);
    ASSERT_NE(copy, INVALID_SOCKET);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(copy), &flags));
    // An inheritable handle would pass into child processes, and a copy held there could keep the
    // connection open.
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_EQ(W::socket_send(host, "ab", 2), 2);
    char buffer[4];
    // The copy and the first descriptor share one underlying socket, so what the host sends can be
    // read through either. Each descriptor still needs its own close: the copy here, the other in
    // TearDown.
    EXPECT_EQ(W::socket_recv(copy, buffer, sizeof buffer), 2);
    W::close_socket(copy);
}

// Sockets of their own, with Winsock started for the probe's lifetime.
struct socket_probe {
    static constexpr bool tells_closed = true;
    static SOCKET none() { return INVALID_SOCKET; }

    socket_probe() { started = W::winsock_startup(); }
    ~socket_probe() {
        if (started)
            W::winsock_cleanup();
    }
    SOCKET make() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }
    // Any option query would do: getsockopt fails on a closed socket, and SO_TYPE needs no
    // connection.
    bool open(SOCKET s) const {
        int type = 0;
        int size = sizeof type;
        return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
    }

    bool started = false;
};

// The probe outlives all the cases, so Winsock is still running when their owners close sockets.
TEST(owned_socket, closes_each_socket_once) {
    socket_probe probe;
    ASSERT_TRUE(probe.started);
    test::run_owner_cases<W::owned_socket>(probe);
}

} // namespace
