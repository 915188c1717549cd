/*
 * Turns buffered input lines into calls on a provider, and the provider's callbacks into output
 * lines. The init line creates the provider, its start and pump results decide when the up line is
 * queued, and request lines then open and close registry entries through it. During those calls
 * the provider may call back into the same object to look up entries or publish ticks. Both
 * directions share the connection buffers, whose backlog check stops further output and input once
 * too much is waiting.
 */
#include "rt/proxy/session.h"

#include "TK/lexer.h"
#include "TK/ouch.h"
#include "rt/proxy/fake_config.h"
#include "rt/proxy/latency_probe.h"
#include "rt/proxy/report_sites.h"
#include "rt/proxy/rt_tick.h"

#include <cstdarg>
#include <cstdio>

namespace {

CV::string* string_of(const CV::handle& s) {
    // The cast is unchecked: the handle must hold a string.
    return static_cast<CV::string*>(s.get());
}

const char* text_or_null(const CV::handle& s) {
    return s ? string_of(s)->text() : nullptr;
}

} // namespace

void proxy_session::log(const char* format, ...) {
    char text[1024] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    text[sizeof text - 1] = '\0'; // at most 1023 bytes, whatever the run-time library did
    queue_line([&](TK::text_buffer& out) { append_log_line(out, text); });
}

subscription* proxy_session::find_item(const char* source, const char* item) {
    subscription* entry = subscriptions.find(source, item);
    // The host has closed it: data that the provider's close itself brings (an update fired
    // inside the data source's unregistration) must not follow the close.
    return entry == closing_ ? nullptr : entry;
}

CV::handle* proxy_session::item_data(subscription* entry) {
    return &entry->attachment;
}

void proxy_session::unsupported_1() {
    TK::ouch(server_site::source, server_site::unsupported_consumer_1);
}

CV::handle proxy_session::new_tick(int kind, subscription* entry) {
    return CV::handle(new rt_tick(kind, entry));
}

void proxy_session::unsupported_2() {
    TK::ouch(server_site::source, server_site::unsupported_consumer_2);
}

void proxy_session::set_tick_state(rt_tick* tick, int level, CV::string* message) {
    tick->level = level;
    tick->message = CV::handle(message);
}

void proxy_session::add_tick_field(rt_tick* tick, CV::string* name, CV::string* value) {
    if (tick->names.empty()) {
        // Room for a typical update at once, instead of growing one field at a time.
        tick->names.reserve(8);
        tick->values.reserve(8);
    }
    // Both lists grow together, so one index gives a field's name and its value.
    tick->names.emplace_back(name);
    tick->values.emplace_back(value);
}

void proxy_session::publish_tick(rt_tick* tick, bool failed) {
    // While output is held, the tick goes to the queue as an object tied to its entry rather than
    // as finished text, which lets close_request drop it later.
    if (buffers.holding()) {
        if (!buffers.backlog_exceeded())
            buffers.held()->add_tick(*tick, failed);
        buffers.check_backlog();
        return;
    }
    queue_line([&](TK::text_buffer& out) { append_tick_line(out, *tick, failed); });
    latency_probe::tick_queued(tick->kind, buffers.pending_length());
}

void proxy_session::feed_status(CV::string* feed, int kind, const char* message) {
    queue_line(
        [&](TK::text_buffer& out) { append_feed_status_line(out, feed->text(), kind, message); });
}

void proxy_session::state_msg(const char* text) {
    queue_line([&](TK::text_buffer& out) { append_state_msg_line(out, text); });
}

bool proxy_session::accept_init(const char* line, provider_factory make) {
    CV::handle config_reference(new fake_config);
    auto& config = *config_reference.as<fake_config>();
    try {
        parse_init_line(line, config);
    } catch (TK::lexer::error_t) {
        state_msg(invalid_init_message);
        return false;
    }
    conflation_settings conflation;
    if (!read_conflation_settings(config, conflation)) {
        state_msg(invalid_conflate_message);
        return false;
    }
    if (conflation.on)
        buffers.conflate(conflation.threshold);
    try {
        provider_options options;
        // Preset so that a factory which leaves the option alone gets request lines without a
        // source; the result is copied below for process_lines.
        options.source_in_requests = false;
        // A throw from make leaves provider empty; one from check_config leaves it set, to be
        // destroyed by close().
        provider.reset(make(this, &config, &options));
        source_in_requests = options.source_in_requests;
        provider->check_config();
    } catch (const CV::handle& error) {
        // A thrown object of another type, or an eval_error without a message, gives a null text.
        auto* details = dynamic_cast<CV::eval_error*>(error.get());
        state_msg(details ? text_or_null(details->message) : nullptr);
        return false;
    }
    return true;
}

int proxy_session::start_provider() {
    int value = 0;
    int state = provider->start(value, wait_);
    switch (state) {
    case CV::running:
        up_sent = true;
        queue_line([](TK::text_buffer& out) { out.append(up_line); });
        break;
    case CV::starting:
    // No line yet: after starting, pump_provider queues "up" once the provider runs.
    case CV::stopped:
        break;
    default:
        TK::ouch(server_site::source, server_site::bad_start_state);
    }
    return state;
}

bool proxy_session::pump_provider(int& state) {
    provider->pump(state, wait_);
    if (state == CV::starting && up_sent) {
        // "up" is never retracted except by "down".
        state = CV::stopped;
        return false;
    }
    if (state == CV::running && !up_sent) {
        up_sent = true;
        queue_line([](TK::text_buffer& out) { out.append(up_line); });
    }
    // Too much backlog ends the connection even though state may still say running.
    return state != CV::stopped && !buffers.backlog_exceeded();
}

bool proxy_session::process_lines(pump_slice* slice) {
    for (;;) {
        if (buffers.backlog_exceeded())
            return false;
        // Asked before next_line, so a line is never taken out of the buffer and then left
        // unhandled.
        if (slice && !slice->more())
            return true;
        char* line = buffers.next_line();
        // Without a complete line the connection goes on waiting for the rest, unless the line has
        // already grown too long.
        if (!line)
            return !buffers.line_too_long();
        request_line request;
        try {
            if (!parse_request_line(line, source_in_requests, request))
                return false;
        } catch (TK::lexer::error_t) {
            return false;
        }
        if (!(request.open ? open_request(request) : close_request(request)))
            return false;
    }
}

bool proxy_session::open_request(const request_line& request) {
    // Entered before open_item runs, so that updates published inside that call already find the
    // entry. Opening an item twice reaches the provider again with the same entry.
    subscription* entry = subscriptions.insert(request.source, request.item);
    switch (provider->open_item(string_of(entry->source), string_of(entry->item), entry)) {
    case CV::ok:
        return true;
    case CV::failed:
        return false; // the entry stays until teardown, which follows at once
    case 2:
        TK::ouch(server_site::source, server_site::open_result_2);
    default:
        TK::ouch(server_site::source, server_site::bad_open_result);
    }
}

bool proxy_session::close_request(const request_line& request) {
    subscription* entry =
        subscriptions.find(text_or_null(request.source), string_of(request.item)->text());
    if (!entry)
        return true; // never opened, or already closed: nothing to tell anyone
    closing_ = entry;
    int result = provider->close_item(string_of(entry->source), string_of(entry->item), entry);
    closing_ = nullptr;
    switch (result) {
    case CV::ok:
        // Held ticks go first, while the entry pointer they are matched by is still valid; erase
        // ends it.
        if (conflation_queue* held = buffers.held())
            held->drop(entry);
        subscriptions.erase(entry);
        return true;
    case CV::failed:
        return false;
    case 2:
        TK::ouch(server_site::source, server_site::close_result_2);
    default:
        TK::ouch(server_site::source, server_site::bad_close_result);
    }
}

void proxy_session::close() {
    // The provider goes first because it may still use entries and their attachments while being
    // destroyed. A second call, as from the destructor after an explicit close, finds nothing left
    // to do.
    provider.reset();
    subscriptions.clear();
}
