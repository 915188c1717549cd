#pragma once

// The host side of the end-to-end tests: the test build of the server started through feedcat's
// host library, with its standard error captured, and a byte-exact view of what it sends.

#include "host/host_socket.h"
#include "host/start_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace e2e {

// Generous: the first process of a cold Wine prefix takes seconds to start.
constexpr unsigned patience_ms = 20000;

inline std::wstring test_server() {
    return FH::next_to_this_program(sizeof(void*) == 8 ? L"feedsrv-test-64.exe"
                                                       : L"feedsrv-test.exe");
}

// Starts `program` (the test server by default) with its standard error captured.
inline std::unique_ptr<FH::proxy_process> start(FH::misbehave mode = FH::misbehave::none,
                                                const std::wstring& program = test_server()) {
    FH::start_options options;
    options.program = program;
    options.errors = FH::error_output::capture;
    options.mode = mode;
    options.greeting_timeout_ms = patience_ms;
    FH::start_failure failure;
    auto proxy = FH::start_proxy(options, failure);
    EXPECT_TRUE(proxy) << failure.text;
    return proxy;
}

// One connection to a proxy, the test server unless another started proxy is handed in.
// Received bytes are checked in order with expect(), and what follows the last expectation with
// closes_with() once the proxy has closed.
class connection {
public:
    connection() : connection(start()) {}
    explicit connection(std::unique_ptr<FH::proxy_process> proxy) : proxy_(std::move(proxy)) {}

    bool ok() const { return proxy_ != nullptr; }
    FH::proxy_process& proxy() { return *proxy_; }

    void send(std::string_view bytes) { EXPECT_TRUE(FH::send_all(proxy_->socket(), bytes)); }

    // The next bytes from the proxy are exactly `bytes`.
    void expect(std::string_view bytes) {
        while (received_.size() < seen_ + bytes.size())
            if (FH::receive_some(proxy_->socket(), received_, patience_ms) <= 0)
                break;
        EXPECT_EQ(received_.substr(seen_, bytes.size()), bytes);
        seen_ = std::min(received_.size(), seen_ + bytes.size());
    }

    // The next bytes are `bytes`, except that its lines that are lines of `moving` may come
    // anywhere among the others (in their own order): an order the proxy does not fix.
    void expect_moving(std::string_view bytes, std::string_view moving) {
        while (received_.size() < seen_ + bytes.size())
            if (FH::receive_some(proxy_->socket(), received_, patience_ms) <= 0)
                break;
        auto split = [moving](std::string_view text) {
            std::pair<std::string, std::string> kept_and_moved;
            for (std::size_t at = 0; at < text.size();) {
                std::size_t end = text.find("\r\n", at);
                end = end == std::string_view::npos ? text.size() : end + 2;
                std::string_view line = text.substr(at, end - at);
                bool moves = moving.find(line) != std::string_view::npos;
                (moves ? kept_and_moved.second : kept_and_moved.first) += line;
                at = end;
            }
            return kept_and_moved;
        };
        EXPECT_EQ(split(std::string_view(received_).substr(seen_, bytes.size())), split(bytes));
        seen_ = std::min(received_.size(), seen_ + bytes.size());
    }

    // Receives until `text` has come, and skips everything up to its end.
    void skip_past(std::string_view text) {
        std::size_t at;
        while ((at = received_.find(text, seen_)) == std::string::npos)
            if (FH::receive_some(proxy_->socket(), received_, patience_ms) <= 0)
                break;
        ASSERT_NE(at, std::string::npos) << "never came: " << text;
        seen_ = at + text.size();
    }

    // Everything after the last expectation, up to the proxy's orderly end of stream (not a
    // reset), is exactly `tail`; the host then closes its end, and the proxy exits with
    // `exit_code`, and when that is 0, without a report.
    void closes_with(std::string_view tail, long exit_code = 0) {
        EXPECT_EQ(receive_to_end(), FH::receive_closed)
            << "not an orderly end (-1 failed, -2 timed out, -3 reset)";
        EXPECT_EQ(received_.substr(seen_), tail);
        seen_ = received_.size();
        proxy_->close_socket();
        EXPECT_EQ(proxy_->wait_exit(patience_ms), exit_code);
        if (exit_code == 0) {
            EXPECT_EQ(proxy_->captured_errors(), "");
        }
    }

    // The host ends its side first, as a host does that is done.
    void half_close() { shutdown(proxy_->socket(), SD_SEND); }

    // Receives until the connection ends; how it ended (FH::receive_closed when in order).
    int receive_to_end() {
        int end = FH::receive_failed;
        received_ += FH::receive_until_closed(proxy_->socket(), patience_ms, end);
        return end;
    }
    // Everything received so far.
    const std::string& received() const { return received_; }

protected:
    // Closes the connection and waits for the proxy to end (or ends it).
    void end() { proxy_.reset(); }

private:
    std::unique_ptr<FH::proxy_process> proxy_;
    std::string received_;
    std::size_t seen_ = 0;
};

} // namespace e2e
