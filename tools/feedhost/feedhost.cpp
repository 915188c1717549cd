// The C interface over the host library: one handle per proxy, events decoded into storage the
// handle owns, every failure kept as one line of text. Nothing thrown inside leaves a function.

#include "tools/feedhost/feedhost.h"

#include "host/host_socket.h"
#include "host/start_proxy.h"
#include "host/wire.h"
#include "rt/proxy/limits.h"

#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// Three groups of state with different rules. The reader's fields have no lock, so calls of
// feedhost_next on one handle must not overlap. Requests may come from other threads and go
// through send_lock, the texts through error_lock. Where both locks are needed, send_lock is taken
// first; taking them the other way round could deadlock.
struct feedhost_proxy {
    std::unique_ptr<FH::proxy_process> process;
    // Stays -1 unless a failed start reports an exit code; feedhost_wait_exit falls back to it
    // when there is no process object.
    long start_exit_code = -1; // of a proxy that ended during a failed start
    bool started = false;      // the hand-over was made: the socket serves

    // The reader's side.
    FH::line_cutter cutter;
    std::string received;
    FH::wire_line decoded;
    std::string line;
    std::vector<feedhost_field> fields;
    // Its pointers lead into line, decoded and fields above, so an event handed out holds until
    // the next feedhost_next call or until the handle is freed.
    feedhost_event event{};
    bool down_seen = false;
    std::string last_state; // the text of the last state message, the usual reason of an end
    // Atomic because the reader sets it while senders test it under send_lock, which the reader
    // does not hold at that moment.
    std::atomic<int> end{FEEDHOST_OK}; // FEEDHOST_OK while the connection lasts

    // Requests, from any thread.
    std::mutex send_lock;
    // Guarded by send_lock, so a request is either sent whole before the stop or refused after it.
    bool stopped = false;

    std::mutex error_lock;
    // The text of the latest failure; a call that succeeds leaves it as it was.
    std::string error;
    std::string end_reason; // why the connection ended, once it has

    // Hands the result back so that a caller can record the text and return in one statement.
    int fail(int result, std::string text) {
        std::lock_guard<std::mutex> hold(error_lock);
        error = std::move(text);
        return result;
    }
    // Returns a copy, since another thread may replace the text as soon as the lock is released.
    std::string last_error() {
        std::lock_guard<std::mutex> hold(error_lock);
        return error;
    }
    // Keeps why the connection ended; later failing calls repeat it.
    int ended(int result, const std::string& reason) {
        std::lock_guard<std::mutex> hold(error_lock);
        // Set under the same lock as the reason: a sender that sees the end and then calls
        // why_ended waits here until the reason is in place.
        end = result;
        end_reason = error = reason;
        return result;
    }
    std::string why_ended() {
        std::lock_guard<std::mutex> hold(error_lock);
        return end_reason;
    }
    bool stopped_by_host() {
        std::lock_guard<std::mutex> hold(send_lock);
        return stopped;
    }
};

namespace {

// Keeps an error text on one line. Without a line end, find_first_of gives npos and substr returns
// the whole text.
std::string first_line(const std::string& text) {
    std::size_t end = text.find_first_of("\r\n");
    return text.substr(0, end);
}

// "(the proxy ended with exit code N); the proxy's report: TEXT", as the host library's start
// failures say it, waiting a little for a proxy that is on its way out.
std::string how_the_proxy_ended(FH::proxy_process& process) {
    // Can hold the caller for up to 5 s; a negative result is taken as a process that has not
    // ended.
    long code = process.wait_exit(5000);
    if (code < 0)
        return " (the proxy still runs)";
    std::string text = " (the proxy ended with exit code " + std::to_string(code) + ")";
    std::string report = first_line(process.captured_errors());
    if (!report.empty())
        text += "; the proxy's report: " + report + FH::advice_for(report);
    return text;
}

// Finds the module that contains this very function, so when the code is built as a DLL the
// default proxy is looked for next to the DLL and not next to the host's program. The reference
// count is left alone, so there is nothing to release.
HMODULE this_library() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_library), &self);
    return self;
}

// The init line the options ask for, or false with `error` set.
bool build_init_line(const feedhost_options& options, std::string& line, std::string& error) {
    // A ready-made line replaces everything else: source, fields, conflation and settings are not
    // looked at.
    if (options.init_line != nullptr) {
        line = options.init_line;
        // A line end inside would split the text into two lines for the proxy. The return
        // statement below assigns the error first and then yields false through the comma
        // operator.
        if (line.find_first_of("\r\n") != std::string::npos)
            return error = "the init line contains a line end", false;
        line += "\r\n";
        return true;
    }
    std::vector<FH::name_value> pairs;
    if (options.source != nullptr)
        pairs.emplace_back("source", options.source);
    if (options.fields != nullptr)
        pairs.emplace_back("fids", FH::fids_value(options.fields));
    if (options.conflate != 0)
        pairs.emplace_back("conflate", "on");
    // An interval without conflation is left out silently, and zero means that none was asked for.
    if (options.conflate != 0 && options.conflate_after != 0)
        pairs.emplace_back("conflate_after", std::to_string(options.conflate_after));
    // Checked before the loop, which would otherwise read through a null array; a null array with
    // a count of zero is fine.
    if (options.setting_count > 0 && options.settings == nullptr)
        return error = "settings is NULL with a setting_count of " +
                       std::to_string(options.setting_count),
               false;
    for (std::size_t i = 0; i < options.setting_count; ++i) {
        const feedhost_setting& s = options.settings[i];
        // The null tests come first because is_identifier needs a string to look at. The index in
        // the message counts from 0.
        if (s.name == nullptr || s.value == nullptr || !FH::is_identifier(s.name))
            return error = "setting " + std::to_string(i) +
                           " needs a name of letters, digits and underscores and a value",
                   false;
        pairs.emplace_back(s.name, s.value);
    }
    line = FH::init_line(pairs);
    return true;
}

// A line the proxy takes: at most its limit before the LF.
bool fits(const std::string& line, std::string& error) {
    // The LF is not counted but the CR is: a text of 10 bytes with CR LF is 12 bytes long and
    // counts as 11.
    if (line.size() - 1 <= static_cast<std::size_t>(max_line_length))
        return true;
    error = "the line would be " + std::to_string(line.size() - 1) +
            " bytes before its LF; the proxy takes at most " + std::to_string(max_line_length);
    return false;
}

// Sends a complete line, or says why the handle cannot.
int send_request(feedhost_proxy& p, const std::string& line) {
    // Held through the whole send, so that lines from two threads cannot mix and feedhost_stop
    // cannot shut down the sending side in the middle of one.
    std::lock_guard<std::mutex> hold(p.send_lock);
    if (!p.started)
        return p.fail(FEEDHOST_E_START, "the proxy was not started");
    if (p.stopped)
        return p.fail(FEEDHOST_E_STOPPED, "the host has stopped the connection");
    // Tested after the stop, so a host that has stopped the connection gets FEEDHOST_E_STOPPED
    // even once the proxy has closed its end too.
    if (p.end != FEEDHOST_OK)
        return p.fail(FEEDHOST_E_CONNECTION,
                      "the connection to the proxy has ended: " + p.why_ended());
    if (!FH::send_all(p.process->socket(), line))
        return p.fail(FEEDHOST_E_CONNECTION,
                      "sending to the proxy failed: " + FH::system_text(WSAGetLastError()));
    return FEEDHOST_OK;
}

// The protocol's word of each FEEDHOST_LEVEL_* value, in their order ("" for no state).
constexpr const char* level_words[] = {"", "none", "info", "warning", "error"};
// Stops the build if the words and the level constants differ in number, since a level is used
// directly as an index.
static_assert(std::size(level_words) == FEEDHOST_LEVEL_ERROR + 1);

int level_number(const std::string& word) {
    // Starts past the empty word, so an empty or unknown word falls through to
    // FEEDHOST_LEVEL_NO_STATE; "warning" matches at index 3.
    for (int level = FEEDHOST_LEVEL_NONE; level <= FEEDHOST_LEVEL_ERROR; ++level)
        if (word == level_words[level])
            return level;
    return FEEDHOST_LEVEL_NO_STATE;
}

// Fills the handle's event from p.line.
void decode_event(feedhost_proxy& p) {
    feedhost_event& e = p.event;
    // Clears what the previous line left, so an unreadable line carries its text and kind but no
    // old item, message or fields.
    e = feedhost_event();
    e.line = p.line.c_str();
    if (!FH::decode_line(p.line, p.decoded)) {
        e.kind = FEEDHOST_UNKNOWN;
        return;
    }
    const FH::wire_line& d = p.decoded;
    // Relies on the public kinds standing in the same order as kind_t, starting at FEEDHOST_UP;
    // feedhost_kind_name does the reverse. A new kind has to go into both at the same place.
    e.kind = FEEDHOST_UP + static_cast<int>(d.kind);
    bool tick = d.kind == FH::wire_line::image || d.kind == FH::wire_line::update;
    // Counts on the feed kinds standing last in kind_t.
    bool feed = d.kind >= FH::wire_line::feed_up;
    e.failed = d.failed;
    e.source = d.has_source ? d.source.c_str() : nullptr;
    // Null tells the host that this kind of line has no item, as opposed to an empty one.
    e.item = tick || feed ? d.item.c_str() : nullptr;
    e.level = level_number(d.level);
    e.message = d.has_text ? d.text.c_str() : nullptr;
    // The entries point into the strings of p.decoded, which stay put until the next line is
    // decoded.
    p.fields.clear();
    for (const FH::name_value& field : d.fields)
        p.fields.push_back({field.first.c_str(), field.second.c_str()});
    e.field_count = p.fields.size();
    // Taken after the last push_back, because growth may move the array.
    e.fields = p.fields.empty() ? nullptr : p.fields.data();
    // Remembered for finish, which accepts a close as orderly if this line came before it.
    if (d.kind == FH::wire_line::down)
        p.down_seen = true;
    if (d.kind == FH::wire_line::state_msg && d.has_text)
        p.last_state = d.text;
}

// The connection is over: decides how and why, once, and keeps the answer. `got` is the last
// receive's result, `code` its system error.
int finish(feedhost_proxy& p, int got, int code) {
    // All three must hold: the proxy closed its end, it said down first, and no partial line is
    // left over. Anything else is reported as FEEDHOST_E_CONNECTION.
    bool orderly = got == FH::receive_closed && p.down_seen && p.cutter.rest().empty();
    std::string text;
    if (orderly)
        text = p.stopped_by_host() ? "the host stopped the connection"
                                   : "the proxy ended the connection";
    else if (got == FH::receive_closed)
        text = "the proxy closed the connection without down";
    else if (got == FH::receive_reset)
        text = "the proxy reset the connection: lines it sent last may be lost";
    else
        text = "the connection to the proxy failed: " + FH::system_text(code);
    // Bytes left in the cutter are the start of a line whose end never came; the text gives their
    // number.
    if (!p.cutter.rest().empty())
        text += ", inside a line (" + std::to_string(p.cutter.rest().size()) + " bytes)";
    if (!p.last_state.empty())
        text += "; its last state message: " + p.last_state + FH::advice_for(p.last_state);
    // The exit text is built before ended takes error_lock, so waiting up to 5 s for the process
    // does not block threads that ask for the error. That wait comes on top of the timeout the
    // caller gave.
    return p.ended(orderly ? FEEDHOST_END : FEEDHOST_E_CONNECTION,
                   text + how_the_proxy_ended(*p.process));
}

int next_event(feedhost_proxy& p, unsigned timeout_ms, const feedhost_event** event) {
    // Repeats the text kept by the failed start. The argument is evaluated before fail locks, so
    // the mutex is not taken twice.
    if (!p.started)
        return p.fail(FEEDHOST_E_START, p.last_error());
    // No complete line is lost here: the end is recorded after the cutter has run out of them.
    if (p.end != FEEDHOST_OK)
        return p.end;
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        // One receive can bring several lines, so those already held are handed out before the
        // socket is touched; even a timeout of 0 can yield an event.
        if (p.cutter.next(p.line)) {
            p.line.resize(FH::strip_line_end(p.line).size());
            decode_event(p);
            *event = &p.event;
            return FEEDHOST_OK;
        }
        // With a timeout of 600 ms and a silent proxy, the slices are 250, 250 and the roughly 100
        // ms left; the last equals the wait, which ends the call. FEEDHOST_INFINITE skips the
        // deadline and stays the same on each turn.
        unsigned wait = timeout_ms == FEEDHOST_INFINITE ? timeout_ms : FH::remaining(deadline);
        // A proxy that ends before it took over the socket may leave the host's end open: its
        // process is watched too, between slices of the wait.
        unsigned slice = wait < 250 ? wait : 250;
        p.received.clear();
        int got = FH::receive_some(p.process->socket(), p.received, slice);
        int code = got < 0 ? WSAGetLastError() : 0; // a failure or a reset
        if (got == FH::receive_timed_out) {
            // A wait of 0 just asks whether the process has ended, without blocking.
            if (WaitForSingleObject(p.process->process(), 0) == WAIT_OBJECT_0) {
                // What it sent before it ended is here by now: read to the end of the stream
                // first; a socket that stays open and silent counts as closed.
                got = FH::receive_some(p.process->socket(), p.received, 0);
                code = got < 0 ? WSAGetLastError() : 0;
                if (got == FH::receive_timed_out)
                    return finish(p, FH::receive_closed, 0);
            } else if (slice == wait) {
                // This slice covered all the time left, so the caller's timeout is used up; a
                // shorter one goes round again.
                return FEEDHOST_TIMEOUT;
            } else {
                continue;
            }
        }
        // Reached with the result of either receive. Zero or less means that no more data will
        // come, so the handle records its end.
        if (got <= 0)
            return finish(p, got, code);
        // The bytes may end in the middle of a line; the cutter keeps that part until more
        // arrives.
        p.cutter.feed(p.received.data(), p.received.size());
    }
}

// Checks the options before a process exists, so a bad argument leaves nothing running. Each
// failure keeps its text in the handle for feedhost_error and for later calls of feedhost_next.
int start(const feedhost_options& options, feedhost_proxy& p) {
    std::string init, error;
    if (!build_init_line(options, init, error) || !fits(init, error))
        return p.fail(FEEDHOST_E_ARGUMENT, error);
    if (options.hand_over_fault < FEEDHOST_FAULT_NONE ||
        options.hand_over_fault > FEEDHOST_FAULT_NO_STDOUT)
        return p.fail(FEEDHOST_E_ARGUMENT,
                      "unknown hand-over fault " + std::to_string(options.hand_over_fault));

    FH::start_options start;
    // An empty program name counts as none, and the proxy next to this library is used.
    bool named = options.program != nullptr && *options.program != '\0';
    start.program = named ? FH::utf8_to_wide(options.program)
                          : FH::next_to_module(this_library(), FH::own_width_proxy);
    start.errors = options.proxy_errors == FEEDHOST_ERRORS_INHERIT ? FH::error_output::inherit
                                                                   : FH::error_output::capture;
    // The cast relies on the range check above.
    start.mode = static_cast<FH::misbehave>(options.hand_over_fault);
    // Zero keeps the default of start_options.
    if (options.greeting_timeout_ms != 0)
        start.greeting_timeout_ms = options.greeting_timeout_ms;
    FH::start_failure failure;
    p.process = FH::start_proxy(start, failure);
    if (!p.process) {
        // No process object remains after this failure, so the code is saved for
        // feedhost_wait_exit.
        p.start_exit_code = failure.exit_code;
        if (!failure.report.empty())
            failure.text += "; the proxy's report: " + first_line(failure.report);
        return p.fail(FEEDHOST_E_START, failure.text);
    }
    // The process is kept although started stays false: requests are refused, yet
    // feedhost_wait_exit can still report how it ended.
    if (p.process->socket() == INVALID_SOCKET) // started without a standard output on purpose
        return p.fail(FEEDHOST_E_START,
                      "the proxy made no hand-over" + how_the_proxy_ended(*p.process));
    // Set before the init line goes out, so that a failure below counts as a connection that ended
    // and feedhost_next returns that result, not FEEDHOST_E_START.
    p.started = true;
    if (!FH::send_all(p.process->socket(), init)) {
        // Read at once, because the calls that build the text may overwrite the thread's last
        // socket error.
        int code = WSAGetLastError();
        return p.ended(FEEDHOST_E_CONNECTION,
                       "sending the init line failed: " + FH::system_text(code) +
                           how_the_proxy_ended(*p.process));
    }
    return FEEDHOST_OK;
}

// Runs `body` for a handle, turning anything thrown into FEEDHOST_E_INTERNAL.
template <class Body>
int guarded(feedhost_proxy* p, Body body) {
    // Without a handle there is nowhere to keep a text, so the result code is all the caller gets.
    if (p == nullptr)
        return FEEDHOST_E_ARGUMENT;
    try {
        return body(*p);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it.
        return p->fail(FEEDHOST_E_INTERNAL, "out of memory");
    } catch (const std::exception& e) {
        return p->fail(FEEDHOST_E_INTERNAL, std::string("internal error: ") + e.what());
    } catch (...) {
        return p->fail(FEEDHOST_E_INTERNAL, "internal error");
    }
}

int request(feedhost_proxy* proxy, const char* word, const char* item) {
    return guarded(proxy, [&](feedhost_proxy& p) {
        if (item == nullptr)
            return p.fail(FEEDHOST_E_ARGUMENT, std::string(word) + ": the item is NULL");
        // Built before the length check because the limit applies to the whole line, the word
        // included and not just the item.
        std::string line = FH::request_line(word, item), error;
        if (!fits(line, error))
            return p.fail(FEEDHOST_E_ARGUMENT, std::string(word) + ": " + error);
        return send_request(p, line);
    });
}

} // namespace

extern "C" {

int feedhost_start(const feedhost_options* options, feedhost_proxy** proxy) {
    if (proxy == nullptr)
        return FEEDHOST_E_ARGUMENT;
    *proxy = nullptr;
    if (options == nullptr)
        return FEEDHOST_E_ARGUMENT;
    *proxy = new (std::nothrow) feedhost_proxy;
    // The nothrow form of new gives null here, so no exception crosses the C boundary.
    if (*proxy == nullptr)
        return FEEDHOST_E_INTERNAL;
    // A failed start still leaves the handle in *proxy, so the caller can read the error and the
    // exit code, and has to free it.
    return guarded(*proxy, [&](feedhost_proxy& p) { return start(*options, p); });
}

int feedhost_open(feedhost_proxy* proxy, const char* item) {
    return request(proxy, "open", item);
}

int feedhost_close(feedhost_proxy* proxy, const char* item) {
    return request(proxy, "close", item);
}

int feedhost_send_line(feedhost_proxy* proxy, const char* line) {
    return guarded(proxy, [&](feedhost_proxy& p) {
        if (line == nullptr)
            return p.fail(FEEDHOST_E_ARGUMENT, "the line is NULL");
        std::string bytes = line, error;
        // With a line end inside, one call would send two lines; the CR LF is added below, so the
        // caller passes the text without it.
        if (bytes.find_first_of("\r\n") != std::string::npos)
            return p.fail(FEEDHOST_E_ARGUMENT, "the line contains a line end");
        bytes += "\r\n";
        if (!fits(bytes, error))
            return p.fail(FEEDHOST_E_ARGUMENT, error);
        return send_request(p, bytes);
    });
}

int feedhost_next(feedhost_proxy* proxy, unsigned timeout_ms, const feedhost_event** event) {
    // Checked outside guarded because the pointer is cleared before the body runs; a null handle
    // is allowed for here as well.
    if (event == nullptr)
        return proxy ? proxy->fail(FEEDHOST_E_ARGUMENT, "event is NULL") : FEEDHOST_E_ARGUMENT;
    *event = nullptr;
    return guarded(proxy, [&](feedhost_proxy& p) { return next_event(p, timeout_ms, event); });
}

int feedhost_stop(feedhost_proxy* proxy) {
    return guarded(proxy, [](feedhost_proxy& p) {
        std::lock_guard<std::mutex> hold(p.send_lock);
        if (!p.started)
            return p.fail(FEEDHOST_E_START, "the proxy was not started");
        // Closes the sending direction alone, so feedhost_next can still read the proxy's last
        // lines up to its down. A second call, or one after the connection has ended, skips this
        // and still succeeds.
        if (!p.stopped && p.end == FEEDHOST_OK)
            shutdown(p.process->socket(), SD_SEND);
        p.stopped = true;
        return FEEDHOST_OK;
    });
}

int feedhost_wait_exit(feedhost_proxy* proxy, unsigned timeout_ms, unsigned* exit_code) {
    return guarded(proxy, [&](feedhost_proxy& p) {
        if (exit_code == nullptr)
            return p.fail(FEEDHOST_E_ARGUMENT, "exit_code is NULL");
        // Neither a process nor a saved exit code: there is nothing to wait for.
        if (!p.process && p.start_exit_code < 0)
            return p.fail(FEEDHOST_E_START, "the proxy was not started, or was terminated");
        long code = p.process ? p.process->wait_exit(timeout_ms) : p.start_exit_code;
        // A negative code means that no exit was seen within the time; *exit_code is left
        // untouched.
        if (code < 0)
            return FEEDHOST_TIMEOUT;
        *exit_code = static_cast<unsigned>(code);
        return FEEDHOST_OK;
    });
}

size_t feedhost_error(feedhost_proxy* proxy, char* buffer, size_t size) {
    if (proxy == nullptr)
        return 0;
    try {
        std::string text = proxy->last_error();
        if (buffer != nullptr && size > 0) {
            // Leaves room for the terminating zero: a text of 10 bytes in a buffer of 4 gives 3
            // bytes and the zero. The result is still 10, so a caller can tell that the text was
            // cut and how much room it needs. A null buffer just asks for the length.
            std::size_t n = text.size() < size ? text.size() : size - 1;
            text.copy(buffer, n);
            buffer[n] = '\0';
        }
        return text.size();
    } catch (...) {
        return 0;
    }
}

void feedhost_free(feedhost_proxy* proxy) {
    try {
        // Also destroys the process object the handle owns. Null is accepted, but no other thread
        // may still be inside a call with this handle.
        delete proxy;
    } catch (...) {
    }
}

const char* feedhost_kind_name(int kind) {
    if (kind == FEEDHOST_UNKNOWN)
        return "unknown";
    // Keeps numbers outside the known kinds away from the cast and gives "?" for them.
    if (kind < FEEDHOST_UP || kind > FEEDHOST_FEED_REMOVED)
        return "?";
    return FH::kind_word(static_cast<FH::wire_line::kind_t>(kind - FEEDHOST_UP));
}

const char* feedhost_level_name(int level) {
    // The range check protects the array index; FEEDHOST_LEVEL_NO_STATE gives the empty word and a
    // number out of range gives "?".
    return level >= FEEDHOST_LEVEL_NO_STATE && level <= FEEDHOST_LEVEL_ERROR ? level_words[level]
                                                                             : "?";
}

} // extern "C"
