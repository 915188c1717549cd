// Arbitrary bytes from the host, cut into reads of varying size, through the proxy session: the
// init line, then open and close lines, with a provider that records every request. An oracle
// written apart from the lexer decides which lines are well formed; the session must forward
// exactly the requests the oracle predicts, in order, end the connection exactly where the oracle
// says, keep its input buffer bounded and send only complete CR LF lines.
//
// Input: byte 0 chooses requests with a source (bit 0) and the read sizes (bits 1..7). In the rest,
// 0x01 n (n > 0) repeats the previous byte n * 512 times so that inputs reach the line limit;
// 0x01 0x00 stands for a plain 0x01. Repeats stop once the input is just past one line limit and
// two reads: longer texts find nothing new and only cost time.
//
// Speed: almost every input the mutator keeps has a repeat in it, so the cost of an input is its
// expanded bytes. The checks here take them in runs (memchr, appends of whole runs), not byte by
// byte through instrumented loops, which cost several times the proxy's own work. Inputs are kept
// to 512 bytes (fuzz_proxy_lines.flags): repeats make the long texts, and at libFuzzer's default
// of 4096 bytes a long run slowed to two thirds.
#include "rt/proxy/fake_config.h"
#include "rt/proxy/limits.h"
#include "rt/proxy/protocol.h"
#include "rt/proxy/rt_tick.h"
#include "rt/proxy/session.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct request {
    bool open;
    std::optional<std::string> source;
    std::string item;
    bool operator==(const request&) const = default;
};

std::vector<request> forwarded; // what the provider received, in order
bool with_source = false;

std::optional<std::string> text_of(CV::string* s) {
    return s ? std::optional<std::string>(s->text()) : std::nullopt;
}

bool ends_with(const char* text, char c) {
    std::size_t n = std::strlen(text);
    return n > 0 && text[n - 1] == c;
}

// Items ending in "!" fail to open, items ending in "?" fail to close.
class recording_provider : public CV::rt_provider {
public:
    recording_provider(CV::rt_consumer* consumer, fake_config* config, provider_options* options)
        : consumer_(consumer) {
        options->source_in_requests = with_source;
        if (const char* refusal = config->get("refuse"))
            refusal_ = refusal;
    }
    int type_code() override { return 0; }
    void destroy() override { delete this; }
    void check_config() override {
        if (refusal_)
            throw CV::make_eval_error(11, refusal_->c_str());
    }
    int start(int&, int&) override { return CV::running; }
    void stop() override {}
    int open_item(CV::string* source, CV::string* item, subscription* entry) override {
        forwarded.push_back({true, text_of(source), item->text()});
        CV::handle tick = consumer_->new_tick(CV::image, entry);
        consumer_->set_tick_state(tick.as<rt_tick>(), CV::level_warning, item);
        consumer_->add_tick_field(tick.as<rt_tick>(), item, item);
        consumer_->publish_tick(tick.as<rt_tick>(), false);
        return ends_with(item->text(), '!') ? CV::failed : CV::ok;
    }
    int close_item(CV::string* source, CV::string* item, subscription*) override {
        forwarded.push_back({false, text_of(source), item->text()});
        consumer_->log("closed %s", item->text());
        return ends_with(item->text(), '?') ? CV::failed : CV::ok;
    }
    void unsupported_3() override { std::abort(); }
    void pump(int&, int&) override {}

private:
    CV::rt_consumer* consumer_;
    std::optional<std::string> refusal_;
};

CV::rt_provider* make(CV::rt_consumer* consumer, fake_config* config, provider_options* options) {
    return new recording_provider(consumer, config, options);
}

// ---- the oracle: the grammar of init, open and close lines, byte by byte ----

class reader {
public:
    explicit reader(std::string line) : text_(std::move(line)), p_(text_.c_str()) {
        if (std::strncmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
    }
    void blanks() {
        while (*p_ == ' ' || *p_ == '\t' || *p_ == '\f' || *p_ == '\r' || *p_ == '\n')
            ++p_;
    }
    bool at_end() {
        blanks();
        return *p_ == '\0';
    }
    std::optional<std::string> word() {
        blanks();
        auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
        if (!letter(*p_) && *p_ != '_')
            return std::nullopt;
        const char* start = p_;
        while (letter(*p_) || *p_ == '_' || (*p_ >= '0' && *p_ <= '9'))
            ++p_;
        return std::string(start, p_);
    }
    bool single_equals() {
        blanks();
        if (p_[0] != '=' || p_[1] == '=')
            return false;
        ++p_;
        return true;
    }
    // A quoted string, decoded.
    std::optional<std::string> quoted() {
        blanks();
        char quote = *p_;
        if (quote != '\'' && quote != '"')
            return std::nullopt;
        std::string out;
        const char stops[] = {quote, '\\', '\r', '\n', '\0'};
        for (++p_; *p_ != quote; ++p_) {
            // The run of plain bytes up to the next byte that needs a look, in one append.
            std::size_t run = std::strcspn(p_, stops);
            out.append(p_, run);
            p_ += run;
            if (*p_ == quote)
                break;
            if (*p_ == '\0' || *p_ == '\r' || *p_ == '\n')
                return std::nullopt;
            if (!escape(out))
                return std::nullopt;
        }
        ++p_;
        return out;
    }

private:
    // p_ at the backslash; leaves p_ at the escape's last byte.
    bool escape(std::string& out) {
        char c = *++p_;
        static const std::map<char, char> simple = {{'a', 7},     {'f', 12},   {'n', 10},
                                                    {'r', 13},    {'t', 9},    {'"', '"'},
                                                    {'\'', '\''}, {'\\', '\\'}};
        if (auto at = simple.find(c); at != simple.end()) {
            out += at->second;
            return true;
        }
        if (c >= '0' && c <= '7') {
            if (p_[1] < '0' || p_[1] > '7' || p_[2] < '0' || p_[2] > '7')
                return false;
            char byte = char((c - '0') * 64 + (p_[1] - '0') * 8 + (p_[2] - '0'));
            out += byte;
            p_ += 2;
            return byte != 0; // a NUL byte is no escape
        }
        int digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 6 : 0;
        if (digits == 0)
            return false;
        std::uint32_t value = 0;
        for (int i = 1; i <= digits; ++i) {
            char d = p_[i];
            int v = d >= '0' && d <= '9'   ? d - '0'
                    : d >= 'a' && d <= 'f' ? d - 'a' + 10
                    : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                           : -1;
            if (v < 0)
                return false;
            value = value * 16 + std::uint32_t(v);
        }
        p_ += digits;
        if (c == 'x') {
            out += char(value);
            return value != 0;
        }
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
        utf8(out, value);
        return true;
    }
    static void utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    std::string text_;
    const char* p_;
};

// The line as the parsers see it: trailing blanks removed; a line with a NUL byte anywhere is
// malformed as a whole, like an empty one.
std::string visible(std::string raw) {
    while (!raw.empty() && std::strchr("\t\n\f\r ", raw.back()) && raw.back() != '\0')
        raw.pop_back();
    return raw.find('\0') == std::string::npos ? raw : std::string();
}

// Accepted init line: its pairs (the last value of a name wins).
std::optional<std::map<std::string, std::string>> init_pairs(const std::string& raw) {
    reader r(visible(raw));
    if (r.word() != "init")
        return std::nullopt;
    std::map<std::string, std::string> pairs;
    while (!r.at_end()) {
        auto name = r.word();
        if (!name || !r.single_equals())
            return std::nullopt;
        auto value = r.quoted();
        if (!value)
            return std::nullopt;
        pairs[*name] = *value;
    }
    return pairs;
}

std::optional<request> request_of(const std::string& raw) {
    reader r(visible(raw));
    auto verb = r.word();
    if (verb != "open" && verb != "close")
        return std::nullopt;
    request out{verb == "open", std::nullopt, {}};
    if (with_source && !(out.source = r.quoted()))
        return std::nullopt;
    auto item = r.quoted();
    if (!item || !r.at_end())
        return std::nullopt;
    out.item = *item;
    return out;
}

std::string expand(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t most = std::size_t(max_line_length) + 2 * read_chunk;
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0x01 || i + 1 == size) {
            out += char(data[i]);
        } else if (data[++i] == 0) {
            out += '\x01';
        } else if (!out.empty() && out.size() < most) {
            out.append(std::min(std::size_t(data[i]) * 512, most - out.size()), out.back());
        }
    }
    return out;
}

// Takes what the session queued for the host; it must be whole CR LF lines.
void drain(proxy_session& session) {
    const char* p = session.buffers.pending();
    const char* end = p + session.buffers.pending_length();
    // Each CR is followed by LF and each LF preceded by CR: they come in pairs, CR LF.
    for (const char* at = p; at < end; at += 2) {
        const char* cr = static_cast<const char*>(std::memchr(at, '\r', std::size_t(end - at)));
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
        check(cr ? lf == cr + 1 : !lf);
        if (!cr)
            break;
        at = cr;
    }
    check(p == end || end[-1] == '\n');
    session.buffers.sent(int(end - p));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    with_source = data[0] & 1;
    unsigned seed = data[0] >> 1;
    const std::string stream = expand(data + 1, size - 1);
    forwarded.clear();

    // What the session must do.
    std::vector<request> expected;
    bool init_ok = false;
    std::optional<std::string> refusal;
    std::set<std::pair<std::optional<std::string>, std::string>> open;
    for (std::size_t start = 0, lf, i = 0; (lf = stream.find('\n', start)) != std::string::npos;
         start = lf + 1, ++i) {
        if (lf - start > std::size_t(max_line_length))
            break;
        std::string line = stream.substr(start, lf - start);
        if (i == 0) {
            auto pairs = init_pairs(line);
            if (pairs && pairs->count("refuse"))
                refusal = pairs->at("refuse");
            init_ok = pairs && !refusal;
            if (!init_ok)
                break;
            continue;
        }
        auto r = request_of(line);
        if (!r)
            break;
        auto key = std::make_pair(r->source, r->item);
        if (r->open) {
            expected.push_back(*r);
            open.insert(key);
            if (!r->item.empty() && r->item.back() == '!')
                break;
        } else if (open.count(key)) {
            expected.push_back(*r);
            if (!r->item.empty() && r->item.back() == '?')
                break;
            open.erase(key);
        }
    }

    // What it does, read by read.
    proxy_session session;
    bool initialised = false, ended = false;
    std::size_t at = 0;
    while (!ended) {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = std::min<std::size_t>(1 + (seed >> 8) % read_chunk, stream.size() - at);
        std::memcpy(session.buffers.receive_space(), stream.data() + at, chunk);
        session.buffers.received(int(chunk));
        at += chunk;
        check(session.buffers.buffered_input() <= max_line_length + read_chunk);
        if (!initialised) {
            if (const char* line = session.buffers.next_line()) {
                initialised = true;
                ended = !session.accept_init(line, make);
                check(ended != init_ok);
                if (!ended)
                    check(session.start_provider() == CV::running);
            } else if (session.buffers.line_too_long()) {
                session.state_msg(invalid_init_message);
                ended = true;
            }
        } else {
            ended = !session.process_lines();
        }
        if (ended && initialised && !init_ok) {
            TK::text_buffer answer;
            append_state_msg_line(answer, refusal ? refusal->c_str() : invalid_init_message);
            check(std::string(session.buffers.pending(), session.buffers.pending_length()) ==
                  answer.c_str());
        }
        drain(session);
        if (at == stream.size()) {
            // Lines that came with the init line wait for the next wake-up.
            if (initialised && !ended)
                session.process_lines();
            break;
        }
    }
    check(forwarded == expected);
    return 0;
}
