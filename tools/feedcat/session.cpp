#include "tools/feedcat/session.h"

#include "tools/feedcat/host_socket.h"
#include "tools/feedcat/view.h"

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

// What the standard-input thread shares with the session. The thread may outlive the session
// (a blocking read of a console cannot be cancelled), so it owns a share of this and sends only
// while `sending` is true.
struct forwarder {
    std::mutex lock;
    SOCKET socket = INVALID_SOCKET;
    bool sending = true;
    bool raw = false;
    std::FILE* messages = nullptr;
    std::atomic<bool> ended{false};

    void forward(const std::string& typed) {
        std::string note;
        std::string request = typed_request(typed, raw, note);
        if (!note.empty())
            std::fprintf(messages, "feedcat: %s\n", note.c_str());
        std::lock_guard<std::mutex> hold(lock);
        if (!request.empty() && sending)
            send_all(socket, request);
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

    void lines(line_cutter& cutter) {
        std::string line;
        while (cutter.next(line))
            show(strip_line_end(line));
        std::fflush(out_);
    }
    const feed_stats& stats() const { return stats_; }

private:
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
    }

    const options& options_;
    std::FILE* out_;
    feed_stats stats_;
};

double seconds_since(ULONGLONG start) {
    return static_cast<double>(GetTickCount64() - start) / 1000;
}

} // namespace

int run_session(proxy_process& proxy, const options& o, const std::string& program, std::FILE* out,
                std::FILE* messages) {
    SOCKET socket = proxy.socket();
    auto input = std::make_shared<forwarder>();
    input->socket = socket;
    input->raw = o.raw_input;
    input->messages = messages;

    std::string opening = first_line(o);
    for (const std::string& item : o.instruments)
        opening += request_line("open", item);
    if (o.verbose) {
        line_cutter sent;
        sent.feed(opening.data(), opening.size());
        for (std::string line; sent.next(line);) {
            std::string_view text = strip_line_end(line);
            std::fprintf(messages, "feedcat: > %.*s\n", static_cast<int>(text.size()), text.data());
        }
    }
    bool healthy = send_all(socket, opening);

    SetConsoleCtrlHandler(on_console_break, TRUE);
    std::thread(forward_input, input).detach();

    ULONGLONG start = GetTickCount64();
    line_cutter cutter;
    printer print(o, out);
    bool proxy_closed = false;
    const char* reason = "";
    std::string chunk;
    while (healthy) {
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
        chunk.clear();
        int got = receive_some(socket, chunk, 100);
        if (got == receive_timed_out)
            continue;
        if (got <= 0) {
            proxy_closed = got == receive_closed;
            healthy = proxy_closed;
            break;
        }
        cutter.feed(chunk.data(), chunk.size());
        print.lines(cutter);
    }
    double seconds = seconds_since(start);
    int socket_error = healthy ? 0 : WSAGetLastError();
    {
        std::lock_guard<std::mutex> hold(input->lock);
        input->sending = false;
    }

    if (proxy_closed) {
        if (o.verbose)
            std::fprintf(messages, "feedcat: the proxy closed the connection\n");
    } else if (healthy) {
        if (o.verbose)
            std::fprintf(messages, "feedcat: %s; closing the connection\n", reason);
        // Half-close: the proxy sees the end of its input and still gets to send its last lines.
        shutdown(socket, SD_SEND);
        bool closed = false;
        std::string tail = receive_until_closed(socket, 5000, closed);
        cutter.feed(tail.data(), tail.size());
        print.lines(cutter);
        if (!closed)
            std::fprintf(messages, "feedcat: the proxy did not close the connection within 5 s\n");
    } else {
        std::fprintf(messages, "feedcat: the connection to the proxy failed: %s\n",
                     system_text(socket_error).c_str());
    }
    if (!cutter.rest().empty())
        std::fprintf(messages, "feedcat: the connection ended inside a line (%zu bytes)\n",
                     cutter.rest().size());
    proxy.close_socket();

    long code = proxy.wait_exit(10000);
    if (code < 0) {
        std::fprintf(messages, "feedcat: %s did not exit within 10 s; terminating it\n",
                     program.c_str());
        TerminateProcess(proxy.process(), 1);
        code = proxy.wait_exit(5000);
    }
    if (o.summary)
        std::fputs(print.stats().summary(seconds).c_str(), messages);
    std::fprintf(messages, "feedcat: %s exited with code %ld\n", program.c_str(), code);
    return code >= 0 ? static_cast<int>(code) : 1;
}

} // namespace FH
