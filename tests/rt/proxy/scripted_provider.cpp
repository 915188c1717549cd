// Scripted test provider: the data source of the proxy server's test build.
//
// Executable: feedsrv-test-64.exe (x64 build; feedsrv-test.exe in the x86 build), in <build>/bin.
// It is the proxy server with this provider in place of the data-API one: the same greeting
// ("proxy vireo 1305\r\n"), handshake, line protocol, registry and teardown.
//
// Its behaviour is chosen by the init line: the provider reads these keys (all optional).
//   start=N               run state returned by start: 4 (default) sends "up" at once, 3 waits,
//                         5 ends the connection without stop; any other number is passed through
//   create_error=TEXT     the constructor throws an error carrying TEXT
//   config_error=TEXT     check_config throws an error carrying TEXT
//   source_in_requests=1  open and close lines carry a source string before the item
//   open_results=R,R,...  results of successive open_item calls (0 ok, 1 failed, any number);
//                         the last one repeats; default 0
//   close_results=R,...   the same for close_item
//   on_start=ACTIONS      run inside start, before it returns
//   on_open=ACTIONS       run inside every open_item; default "image * :warning=Opening"
//   on_close=ACTIONS      run inside every close_item; default none
//   pumps=ACTIONS|ACTIONS|...  one group per pump call, in order; after start and after each
//                         pump the provider posts itself a window message while groups remain
//                         (so the server calls pump again), unless the group just run said hold
//   trace=1               log "trace: <operation> [item]" for start, stop, open, close and pump
//
// ACTIONS are separated by ";", words by single spaces; in every word %XX is the byte XX (hex),
// e.g. %20 space, %3B ";", %7C "|", %25 "%".
//   state N               the run state pump returns from now on
//   msg TEXT              state_msg(TEXT) (the rest of the action; "msg" alone sends "")
//   msg_null              state_msg(null)
//   log TEXT              log("%s", TEXT)
//   log_fill N            log a text of N "x" bytes
//   image ITEM [:LEVEL[=MESSAGE]] [NAME=VALUE]...   publish an image tick; also update, image-,
//                         update- (the hyphen publishes as failed) and "tick KIND[-] ITEM ..."
//                         for any numeric kind. LEVEL: none, info, warning, error or a number;
//                         without "=MESSAGE" the message is null
//   feed up|down|removed|N NAME [MESSAGE]            feed status; no MESSAGE gives null
//   flood N ITEM [SIZE]   publish N updates for ITEM, each with field F of SIZE bytes (def. 10)
//   repeat N ACTION       run ACTION (one action, words and all) N times, e.g. a load of
//                         "repeat 1000 update I BID=1.5 ASK=1.6" for benchmarks
//   stream ITEM [SIZE]    an endless feed: one message per update "update ITEM N=<n> F=<SIZE
//                         bytes>" (n = 1, 2, ...; SIZE default 0, no F), each message posting
//                         the next, until ITEM is closed
//   seen                  look at the queued messages without taking them (as a wait loop
//                         inside a call does), so that only a wait for any queued input wakes
//   attach ITEM           store an object in the item's attachment (released by the server)
//   unsupported_1, unsupported_2   call the consumer's unsupported operations
//   wake                  post a wake-up message now
//   hold                  no automatic wake-up after this group (or after start)
// ITEM is looked up with find_item and a null source; "[SOURCE]ITEM" gives a source; "*" is the
// subscription of the current open_item/close_item call. When nothing is found the provider
// logs "no subscription for ITEM" instead of publishing.

#include "tests/rt/proxy/scripted_provider.h"

#include "TK/ouch.h"
#include "rt/proxy/fake_config.h"
#include "rt/proxy/rt_tick.h"
#include "rt/proxy/subscription.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// %XX is the byte XX; a % without two hex digits stays as it is.
std::string decode(const std::string& word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '%' && i + 2 < word.size() && std::isxdigit(unsigned(word[i + 1])) &&
            std::isxdigit(unsigned(word[i + 2]))) {
            out += char(std::stoi(word.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

std::vector<int> results(const char* text) {
    std::vector<int> values;
    if (text)
        for (const std::string& part : split(text, ','))
            values.push_back(std::atoi(part.c_str()));
    return values;
}

// The next result of a list whose last value repeats; 0 for an empty list.
int next_result(const std::vector<int>& values, std::size_t& taken) {
    if (values.empty())
        return CV::ok;
    return values[std::min(taken++, values.size() - 1)];
}

int level_of(const std::string& word) {
    static const char* const words[] = {"none", "info", "warning", "error"};
    for (int i = 0; i < 4; ++i)
        if (word == words[i])
            return i + 1;
    return std::atoi(word.c_str());
}

int feed_kind_of(const std::string& word) {
    if (word == "up")
        return CV::feed_up;
    if (word == "down")
        return CV::feed_down;
    if (word == "removed")
        return CV::feed_removed;
    return std::atoi(word.c_str());
}

CV::string* as_string(const CV::handle& s) {
    return static_cast<CV::string*>(s.get());
}

} // namespace

scripted_provider::scripted_provider(CV::rt_consumer* consumer, fake_config* config,
                                     provider_options* options)
    : consumer_(consumer) {
    if (const char* error = config->get("create_error"))
        throw CV::make_eval_error(11, error);
    auto text = [&](const char* key, const char* otherwise) {
        const char* value = config->get(key);
        return std::string(value ? value : otherwise);
    };
    if (const char* start = config->get("start"))
        start_result_ = std::atoi(start);
    if (const char* error = config->get("config_error")) {
        has_config_error_ = true;
        config_error_ = error;
    }
    options->source_in_requests = text("source_in_requests", "0") == "1";
    open_results_ = results(config->get("open_results"));
    close_results_ = results(config->get("close_results"));
    on_start_ = text("on_start", "");
    on_open_ = text("on_open", "image * :warning=Opening");
    on_close_ = text("on_close", "");
    if (const char* pumps = config->get("pumps"))
        pumps_ = split(pumps, '|');
    trace_ = text("trace", "0") == "1";
}

void scripted_provider::check_config() {
    if (has_config_error_)
        throw CV::make_eval_error(11, config_error_.c_str());
}

int scripted_provider::start(int&, int&) {
    ++calls.start;
    trace("start", nullptr);
    state_ = start_result_;
    bool hold = run_actions(on_start_, nullptr);
    if (!hold && next_pump_ < pumps_.size())
        post_wake();
    return start_result_;
}

void scripted_provider::stop() {
    ++calls.stop;
    trace("stop", nullptr);
}

int scripted_provider::open_item(CV::string*, CV::string* item, subscription* entry) {
    ++calls.open;
    trace("open", item);
    run_actions(on_open_, entry);
    return next_result(open_results_, opens_);
}

int scripted_provider::close_item(CV::string*, CV::string* item, subscription* entry) {
    ++calls.close;
    trace("close", item);
    run_actions(on_close_, entry);
    return next_result(close_results_, closes_);
}

void scripted_provider::unsupported_3() {
    TK::ouch(L"tests/rt/proxy/scripted_provider", 1);
}

void scripted_provider::pump(int& state, int&) {
    ++calls.pump;
    state_ = state;
    trace("pump", nullptr);
    if (drain_wakes() > 0 && next_pump_ < pumps_.size()) {
        bool hold = run_actions(pumps_[next_pump_++], nullptr);
        if (!hold && next_pump_ < pumps_.size())
            post_wake();
    }
    state = state_;
}

int scripted_provider::drain_wakes() {
    for (std::size_t index : std::exchange(queued_steps_, {}))
        stream_step(index);
    return std::exchange(queued_wakes_, 0);
}

void scripted_provider::stream_step(std::size_t index) {
    stream& s = streams_[index];
    subscription* entry = consumer_->find_item(nullptr, s.item.c_str());
    if (!entry)
        return;
    std::vector<std::string> words{"*", "N=" + std::to_string(s.next++)};
    if (!s.filler.empty())
        words.push_back("F=" + s.filler);
    publish(CV::update, false, words, entry);
    post_stream(index);
}

void scripted_provider::trace(const char* operation, CV::string* item) {
    if (!trace_)
        return;
    if (item)
        consumer_->log("trace: %s %s", operation, item->text());
    else
        consumer_->log("trace: %s", operation);
}

bool scripted_provider::run_actions(const std::string& actions, subscription* current) {
    bool hold = false;
    if (!actions.empty())
        for (const std::string& action : split(actions, ';'))
            run_action(action, current, hold);
    return hold;
}

void scripted_provider::run_action(const std::string& action, subscription* current, bool& hold) {
    std::size_t space = action.find(' ');
    std::string verb = action.substr(0, space);
    std::string rest = space == std::string::npos ? "" : action.substr(space + 1);
    std::vector<std::string> words;
    if (!rest.empty())
        for (const std::string& word : split(rest, ' '))
            if (!word.empty())
                words.push_back(decode(word));
    auto count = [&](std::size_t i) { return i < words.size() ? std::atoi(words[i].c_str()) : 0; };

    if (verb == "state") {
        state_ = count(0);
    } else if (verb == "msg") {
        consumer_->state_msg(decode(rest).c_str());
    } else if (verb == "msg_null") {
        consumer_->state_msg(nullptr);
    } else if (verb == "log") {
        consumer_->log("%s", decode(rest).c_str());
    } else if (verb == "log_fill") {
        consumer_->log("%s", std::string(std::size_t(count(0)), 'x').c_str());
    } else if (verb == "image" || verb == "update" || verb == "image-" || verb == "update-") {
        publish(verb[0] == 'i' ? CV::image : CV::update, verb.back() == '-', words, current);
    } else if (verb == "tick" && !words.empty()) {
        std::string kind = words[0];
        words.erase(words.begin());
        publish(std::atoi(kind.c_str()), kind.back() == '-', words, current);
    } else if (verb == "feed" && words.size() >= 2) {
        CV::handle name = CV::make_string(words[1].c_str());
        consumer_->feed_status(as_string(name), feed_kind_of(words[0]),
                               words.size() > 2 ? words[2].c_str() : nullptr);
    } else if (verb == "flood" && words.size() >= 2) {
        std::string value(std::size_t(words.size() > 2 ? count(2) : 10), 'v');
        std::vector<std::string> tick{words[1], "F=" + value};
        for (int i = count(0); i > 0; --i)
            publish(CV::update, false, tick, current);
    } else if (verb == "repeat" && words.size() >= 2) {
        // Ticks are parsed once: as a load generator the provider must not time its own parsing.
        const std::string& inner = words[1];
        bool tick =
            inner == "image" || inner == "update" || inner == "image-" || inner == "update-";
        std::vector<std::string> tick_words(words.begin() + 2, words.end());
        std::size_t after = rest.find(' ');
        for (int i = count(0); i > 0; --i) {
            if (tick)
                publish(inner[0] == 'i' ? CV::image : CV::update, inner.back() == '-', tick_words,
                        current);
            else
                run_action(rest.substr(after + 1), current, hold);
        }
    } else if (verb == "stream" && !words.empty()) {
        subscription* entry = lookup(words[0], current);
        if (entry) {
            std::string item = static_cast<CV::string*>(entry->item.get())->text();
            streams_.push_back({item, std::string(std::size_t(count(1)), 'v')});
            post_stream(streams_.size() - 1);
        }
    } else if (verb == "seen") {
        peek_queue();
    } else if (verb == "attach" && !words.empty()) {
        if (subscription* entry = lookup(words[0], current))
            *consumer_->item_data(entry) = CV::make_string("attachment");
    } else if (verb == "unsupported_1") {
        consumer_->unsupported_1();
    } else if (verb == "unsupported_2") {
        consumer_->unsupported_2();
    } else if (verb == "wake") {
        post_wake();
    } else if (verb == "hold") {
        hold = true;
    } else {
        consumer_->log("scripted: unknown action %s", action.c_str());
    }
}

subscription* scripted_provider::lookup(const std::string& item, subscription* current) {
    subscription* entry = nullptr;
    if (item == "*") {
        entry = current;
    } else if (item.size() > 1 && item[0] == '[' && item.find(']') != std::string::npos) {
        std::size_t close = item.find(']');
        entry =
            consumer_->find_item(item.substr(1, close - 1).c_str(), item.substr(close + 1).c_str());
    } else {
        entry = consumer_->find_item(nullptr, item.c_str());
    }
    if (!entry)
        consumer_->log("no subscription for %s", item.c_str());
    return entry;
}

// words: ITEM [:LEVEL[=MESSAGE]] [NAME=VALUE]...
void scripted_provider::publish(int kind, bool failed, const std::vector<std::string>& words,
                                subscription* current) {
    if (words.empty())
        return;
    subscription* entry = lookup(words[0], current);
    if (!entry)
        return;
    CV::handle tick = consumer_->new_tick(kind, entry);
    auto* t = tick.as<rt_tick>();
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::size_t equals = word.find('=');
        if (word[0] == ':') {
            CV::handle message;
            if (equals != std::string::npos)
                message = CV::make_string(word.c_str() + equals + 1);
            consumer_->set_tick_state(t, level_of(word.substr(1, equals - 1)), as_string(message));
        } else {
            CV::handle name = CV::make_string(word.substr(0, equals).c_str());
            CV::handle value =
                CV::make_string(equals == std::string::npos ? "" : word.c_str() + equals + 1);
            consumer_->add_tick_field(t, as_string(name), as_string(value));
        }
    }
    consumer_->publish_tick(t, failed);
}
