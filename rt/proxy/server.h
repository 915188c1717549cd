#pragma once

#include "TK/ouch.h"
#include "W/crash.h"
#include "W/fatal.h"
#include "W/guard.h"
#include "W/handle.h"
#include "W/thread_slot.h"
#include "object/block_cache.h"
#include "rt/proxy/protocol.h"
#include "rt/proxy/server_base.h"
#include "rt/proxy/session.h"

// The proxy server for one connection, bound by `traits` to its provider and its names:
//   using provider = ...;                       constructed as provider(consumer*, config*,
//                                               options*)
//   static constexpr const char* greeting_name;  static constexpr int greeting_number;
//   static constexpr const wchar_t* process_name; static constexpr const wchar_t* context_name;
// The consumer side (proxy_session) comes first, so the server is the provider's consumer.
template <class traits>
class proxy_server : public proxy_session, public proxy_server_base {
public:
    proxy_server() : proxy_server_base(traits::greeting_name, traits::greeting_number, buffers) {}

    ~proxy_server() {
        if (client_socket != INVALID_SOCKET) {
            // Whatever happened, "down" is the last line; it goes out with what is still queued
            // as far as the host takes it in the closing time.
            buffers.release_held();
            buffers.send_buffer.append(down_line);
            close_connection();
        }
        close();
    }

    // The whole connection: init line, provider start, then the loop over socket events and
    // window input until one side ends it.
    void run() {
        if (!read_init())
            return;
        int state = start_provider();
        if (state == CV::stopped)
            return;
        // Lines that came with the init line are handled now: no socket event may ever come for
        // them (the host may wait for their answers, or have ended its input already).
        bool going = process_lines() && flush();
        while (going && state != CV::stopped && !buffers.backlog_exceeded()) {
            select_events();
            // Lines left from the last slice need no wake-up (nor is the event taken then, so
            // that a read it announces is not lost).
            bool socket_turn = buffers.has_line();
            if (!socket_turn && W::wait_one_or_message(socket_event.handle())) {
                socket_event.reset();
                socket_turn = true;
            }
            if (socket_turn)
                going = serve_socket();
            // The provider dispatches one bounded slice; what it queued goes out now, and the
            // socket is served before the next slice. After a socket turn window input waiting
            // has its turn too: the socket, first in the wait, would win every wait while the
            // host sends without pause, and the feed would stall until it stops.
            if (going && state != CV::stopped && (!socket_turn || W::message_waiting()))
                going = pump_provider(state) && flush();
        }
        stop_provider();
    }

    // One turn for the socket: one read (unless lines are still buffered), one slice of lines,
    // one send. At the host's end of input the lines received before it are handled still, then
    // the connection ends.
    bool serve_socket() {
        if (!buffers.has_line() && !input_ended_) {
            input in = receive();
            if (in == input::failed)
                return false;
            input_ended_ = in == input::ended;
        }
        pump_slice slice;
        return process_lines(&slice) && flush() && !(input_ended_ && !buffers.has_line());
    }

    // Waits for the first line and hands it to the session; false ends the connection.
    bool read_init() {
        for (;;) {
            if (receive() != input::open)
                return false;
            if (const char* line = buffers.next_line()) {
                if (!accept_init(line, &make_provider))
                    return false;
                // Conflating, the system's buffer must not hold seconds of stale output either:
                // about as much as the proxy holds before it starts to merge. A socket that
                // refuses still works, only with older values.
                if (conflation_queue* held = buffers.held())
                    W::set_send_buffer(client_socket, held->threshold());
                return true;
            }
            if (buffers.line_too_long()) {
                state_msg(invalid_init_message);
                return false;
            }
            select_events();
            W::wait_one(socket_event.handle(), -1);
            socket_event.reset();
        }
    }

private:
    // The host has ended its input: no wake-up comes for it again.
    bool input_ended_ = false;

    static CV::rt_provider* make_provider(CV::rt_consumer* consumer, fake_config* config,
                                          provider_options* options) {
        return new typename traits::provider(consumer, config, options);
    }
};

// The body of the program's WinMain: fault handling first, then one connection on the main
// thread inside a guarded region. Returns the process's exit code.
template <class traits>
int run_proxy() {
    TK::set_ouch_hook(W::report_ouch);
    W::install_crash_handling();
    // Every update makes and drops a string per field value: their blocks are kept for reuse, in
    // lists each thread finds through the system's thread slot.
    static W::thread_slot<CV::release_thread_blocks> block_lists;
    if (block_lists.usable())
        CV::use_thread_slot({[]() { return block_lists.get(); },
                             [](void* lists) { return block_lists.put(lists); }});
    CV::keep_string_blocks(true);
    W::process_name = traits::process_name;
    W::guarded(traits::context_name, [] {
        proxy_server<traits> server;
        server.run();
    });
    return 0;
}
