#pragma once

#include "object/object.h"

// The two interfaces between a data source (provider) and the proxy server (consumer), and the
// values that cross them.

// Lets the compiler check the arguments of printf-style operations (mingw GCC checks by the
// Microsoft library's rules unless told gnu_printf, which clang does not know).
#if defined(__MINGW32__) && !defined(__clang__)
#define CV_PRINTF_FORMAT(format_index, first_argument)                                             \
    __attribute__((format(gnu_printf, format_index, first_argument)))
#elif defined(__GNUC__)
#define CV_PRINTF_FORMAT(format_index, first_argument)                                             \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define CV_PRINTF_FORMAT(format_index, first_argument)
#endif

struct subscription;
class rt_tick;
class fake_config;

// Filled by a provider's constructor; the server reads it once the constructor has run.
struct provider_options {
    bool source_in_requests = false; // open and close lines carry a source before the item
};

namespace CV {

// Provider run state.
enum run_state : int { starting = 3, running = 4, stopped = 5 };

// Result of open_item and close_item.
enum item_result : int { ok = 0, failed = 1 };

// Kind of a tick.
enum tick_kind : int { image = 2, update = 3 };

// Level of a tick's state; level_unset writes no state at all.
enum tick_level : int {
    level_unset = 0,
    level_none = 1,
    level_info = 2,
    level_warning = 3,
    level_error = 4
};

// Kind of a feed status line.
enum feed_kind : int { feed_removed = 0, feed_down = 1, feed_up = 2 };

// Implemented by the server; called by the provider on the main thread. Object arguments are
// plain pointers: an operation that keeps one takes its own reference.
class rt_consumer {
public:
    // printf-style; the text is cut to 1023 bytes and sent as a log line.
    virtual void log(const char* format, ...) CV_PRINTF_FORMAT(2, 3) = 0;
    virtual subscription* find_item(const char* source, const char* item) = 0;
    // Address of the subscription's attachment; the server releases what is stored there.
    virtual handle* item_data(subscription* entry) = 0;
    // Holds its place in the slot order; no provider calls it (the server's answer: TK::ouch).
    virtual void unsupported_1() = 0;
    // A new tick; the returned handle holds its only reference.
    virtual handle new_tick(int kind, subscription* entry) = 0;
    // Holds its place in the slot order; no provider calls it (the server's answer: TK::ouch).
    virtual void unsupported_2() = 0;
    virtual void set_tick_state(rt_tick* tick, int level, string* message) = 0;
    virtual void add_tick_field(rt_tick* tick, string* name, string* value) = 0;
    virtual void publish_tick(rt_tick* tick, bool failed) = 0;
    virtual void feed_status(string* feed, int kind, const char* message) = 0;
    virtual void state_msg(const char* text) = 0;
    // Holds its place in the slot order; a call is accepted and does nothing.
    virtual void ignore(int, int) = 0;

protected:
    ~rt_consumer() = default; // the server is never deleted through this interface
};

// Implemented by a data source; called by the server on the main thread.
class rt_provider {
public:
    // The kind of provider as a number (the data-API provider's is 21); the server never asks.
    virtual int type_code() = 0;
    // Ends the provider's life.
    virtual void destroy() = 0;
    // Throws a handle carrying an eval_error when the configuration cannot be used.
    virtual void check_config() = 0;
    // Returns the run state; `wait` is scratch the server never reads back.
    virtual int start(int& value, int& wait) = 0;
    virtual void stop() = 0;
    virtual int open_item(string* source, string* item, subscription* entry) = 0;
    virtual int close_item(string* source, string* item, subscription* entry) = 0;
    // Holds its place in the slot order; the server never calls it.
    virtual void unsupported_3() = 0;
    // Processes pending window input; `state` is the server's on entry, the provider's on return.
    virtual void pump(int& state, int& wait) = 0;
    virtual ~rt_provider() = default;
};

} // namespace CV
