#include "tools/feedcat/session.h"

#include "host/wire.h"
#include "tools/feedcat/view.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace FH {

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI on_console_break(DWORD) {
    interrupted = true;
    return TRUE;
}

// What the standard-input thread shares with the session. The thread may outlive the session (a
// blocking read of a console cannot be cancelled), so it owns a share of this and sends only while
// `sending` is true, under the lock, so that no send can follow the session's end (after which
// the proxy is freed); the library takes requests from any thread.
struct forwarder {
    feedhost_proxy* proxy = nullptr;
    std::mutex lock;
    bool sending = true;
    bool raw = false;
    std::FILE* messages = nullptr;
    std::atomic<bool> ended{false};

    void forward(const std::string& typed) {
        std::string note;
        std::string request = typed_request(typed, raw, note);
        if (!note.empty())
            std::fprintf(messages, "feedcat: %s\n", note.c_str());
        if (request.empty())
            return;
        std::lock_guard<std::mutex> hold(lock);
        if (sending)
            feedhost_send_line(proxy, std::string(strip_line_end(request)).c_str());
    }
};

void forward_input(std::shared_ptr<forwarder> state) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    line_cutter cutter;
    char buffer[4096];
    DWORD got = 0;
    std::string line;
    while (in != nullptr && in != INVALID_HANDLE_VALUE &&
           ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        cutter.feed(buffer, got);
        while (cutter.next(line))
            state->forward(line);
    }
    if (!cutter.rest().empty())
        state->forward(std::string(cutter.rest()));
    state->ended = true;
}

class printer {
public:
    printer(const options& o, std::FILE* out) : options_(o), out_(out) {}

    void show(std::string_view text) {
        wire_line decoded;
        bool known = decode_line(text, decoded);
        if (known)
            stats_.count(decoded);
        else
            stats_.count_malformed();
        bool tick =
            known && (decoded.kind == wire_line::image || decoded.kind == wire_line::update);
        if (options_.raw || !tick) {
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fputc('\n', out_);
        }
        if (options_.decode && tick)
            std::fputs(decoded_view(decoded).c_str(), out_);
        else if (options_.decode && !known)
            std::fputs("  ! not a line of the proxy protocol\n", out_);
        std::fflush(out_);
    }
    const feed_stats& stats() const { return stats_; }

private:
    const options& options_;
    std::FILE* out_;
    feed_stats stats_;
};

double seconds_since(ULONGLONG start) {
    return static_cast<double>(GetTickCount64() - start) / 1000;
}

std::string error_of(feedhost_proxy* proxy) {
    char text[2048];
    feedhost_error(proxy, text, sizeof text);
    return text;
}

// Prints what arrives until the connection ends or `timeout_ms` have passed; the library's result
// at the end: FEEDHOST_END, an error, or FEEDHOST_TIMEOUT.
int print_until_end(feedhost_proxy* proxy, printer& print, unsigned timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return FEEDHOST_TIMEOUT;
        const feedhost_event* event = nullptr;
        int got = feedhost_next(proxy, static_cast<unsigned>(deadline - now), &event);
        if (got != FEEDHOST_OK)
            return got;
        print.show(event->line);
    }
}

} // namespace

int run_session(feedhost_proxy* proxy, const options& o, const std::string& program, std::FILE* out,
                std::FILE* messages) {
    auto input = std::make_shared<forwarder>();
    input->proxy = proxy;
    input->raw = o.raw_input;
    input->messages = messages;

    int result = FEEDHOST_OK;
    for (const std::string& item : o.instruments) {
        if (o.verbose) {
            std::string line = request_line("open", item);
            std::string_view text = strip_line_end(line);
            std::fprintf(messages, "feedcat: > %.*s\n", static_cast<int>(text.size()), text.data());
        }
        if (result == FEEDHOST_OK)
            result = feedhost_open(proxy, item.c_str());
    }

    SetConsoleCtrlHandler(on_console_break, TRUE);
    std::thread(forward_input, input).detach();

    ULONGLONG start = GetTickCount64();
    printer print(o, out);
    const char* reason = "";
    while (result == FEEDHOST_OK) {
        if (interrupted) {
            reason = "interrupted";
        } else if (o.quit_on_eof && input->ended) {
            reason = "end of standard input";
        } else if (o.max_updates > 0 && print.stats().updates() >= o.max_updates) {
            reason = "update count reached";
        } else if (o.seconds > 0 && seconds_since(start) >= o.seconds) {
            reason = "time limit reached";
        }
        if (*reason != '\0')
            break;
        const feedhost_event* event = nullptr;
        int got = feedhost_next(proxy, 100, &event);
        if (got == FEEDHOST_OK)
            print.show(event->line);
        else if (got != FEEDHOST_TIMEOUT)
            result = got;
    }
    double seconds = seconds_since(start);

    bool stopped = result == FEEDHOST_OK;
    if (stopped) {
        if (o.verbose)
            std::fprintf(messages, "feedcat: %s; closing the connection\n", reason);
        // Half-close: the proxy sees the end of its input and still gets to send its last lines.
        feedhost_stop(proxy);
        result = print_until_end(proxy, print, 5000);
        if (result == FEEDHOST_TIMEOUT)
            std::fprintf(messages, "feedcat: the proxy did not close the connection within 5 s\n");
    }
    {
        std::lock_guard<std::mutex> hold(input->lock);
        input->sending = false;
    }
    if (result == FEEDHOST_END) {
        // Why the proxy ended it (a refused init, the data API): the library's reason says.
        if (!stopped || o.verbose)
            std::fprintf(messages, "feedcat: %s\n", error_of(proxy).c_str());
    } else if (result != FEEDHOST_TIMEOUT) {
        std::fprintf(messages, "feedcat: %s\n", error_of(proxy).c_str());
    }

    unsigned code = 0;
    int exited = feedhost_wait_exit(proxy, 10000, &code);
    if (o.summary)
        std::fputs(print.stats().summary(seconds).c_str(), messages);
    if (exited != FEEDHOST_OK) {
        // Freeing the handle gives the proxy a few more seconds, then terminates it.
        std::fprintf(messages, "feedcat: %s did not exit within 10 s; terminating it\n",
                     program.c_str());
        return 1;
    }
    std::fprintf(messages, "feedcat: %s exited with code %u\n", program.c_str(), code);
    return static_cast<int>(code);
}

} // namespace FH
