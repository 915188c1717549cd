#pragma once

#include "TK/no_copy.h"
#include "rt/proxy/connection_buffers.h"
#include "rt/proxy/interfaces.h"
#include "rt/proxy/protocol.h"
#include "rt/proxy/pump_slice.h"
#include "rt/proxy/subscription.h"

#include <memory>

// Everything of one connection that needs no system call: the consumer operations, the init
// line, the provider's start and pump results, open and close lines, and the registry. The
// server's run loop (socket, waits) drives it; tests drive it with bytes and a test provider.
class proxy_session : public CV::rt_consumer, TK::no_copy {
public:
    // Constructs the provider for `config` (read during construction only); may throw a
    // CV::handle carrying an eval_error.
    using provider_factory = CV::rt_provider* (*)(CV::rt_consumer* consumer, fake_config* config,
                                                  provider_options* options);

    proxy_session() = default;
    ~proxy_session() { close(); }

    // CV::rt_consumer
    void log(const char* format, ...) final CV_PRINTF_FORMAT(2, 3);
    subscription* find_item(const char* source, const char* item) final;
    CV::handle* item_data(subscription* entry) final;
    [[noreturn]] void unsupported_1() final;
    CV::handle new_tick(int kind, subscription* entry) final;
    [[noreturn]] void unsupported_2() final;
    void set_tick_state(rt_tick* tick, int level, CV::string* message) final;
    void add_tick_field(rt_tick* tick, CV::string* name, CV::string* value) final;
    void publish_tick(rt_tick* tick, bool failed) final;
    void feed_status(CV::string* feed, int kind, const char* message) final;
    void state_msg(const char* text) final;
    void ignore(int, int) final {}

    // The connection's steps, in the order the server takes them.

    // Parses the init line, constructs the provider and checks its configuration. False (with
    // a state message for the host) when the line or the configuration is refused.
    bool accept_init(const char* line, provider_factory make);
    // Starts the provider; queues "up" when it is running at once. Returns the run state.
    int start_provider();
    // Lets the provider handle window input; queues "up" the first time it is running. False
    // when the connection must end (stopped, fallen back to starting after "up", or too much
    // output waiting).
    bool pump_provider(int& state);
    // Handles the complete lines buffered, all of them or as many as `slice` allows (the rest
    // stay buffered: has_line()); false when the connection must end.
    bool process_lines(pump_slice* slice = nullptr);
    void stop_provider() { provider->stop(); }
    // Destroys the provider, then clears the registry.
    void close();

    connection_buffers buffers;
    subscription_registry subscriptions;
    bool source_in_requests = false;
    bool up_sent = false;

    // Owned; ended through its destroy operation.
    struct provider_destroy {
        void operator()(CV::rt_provider* p) const { p->destroy(); }
    };
    std::unique_ptr<CV::rt_provider, provider_destroy> provider;

private:
    // Appends one line unless too much output is already waiting.
    template <class Format>
    void queue_line(Format format) {
        if (buffers.backlog_exceeded())
            return;
        if (buffers.holding())
            buffers.held()->add_line(format);
        else
            format(buffers.send_buffer);
        buffers.check_backlog();
    }

    bool open_request(const request_line& request);
    bool close_request(const request_line& request);

    int wait_ = -1; // handed to start and pump; never read back
    // The entry whose close_item runs: find_item no longer finds it.
    subscription* closing_ = nullptr;
};
