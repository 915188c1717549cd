// The proxy's own work for one update, as a provider drives it through the consumer interface:
// find the item, make a tick, set its state, add five fields and a stamp (names reused, values
// formatted), publish the line; the output is dropped as if the socket took it whole.
//
// Beside it, the floor for the same bytes: a plain writer that formats the six numbers with
// std::to_chars and writes the quoted line into a reserved buffer, with no registry, no tick and
// no strings. Compare the two rows of one run (goal: publish_updates within 1.5x of plain_writer).
#include "TK/float.h"
#include "object/block_cache.h"
#include "rt/proxy/rt_tick.h"
#include "rt/proxy/session.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int item_count = 100;
constexpr const char* field_names[] = {"BID", "ASK", "LAST", "VOLUME", "TIME", "SIMTS"};
constexpr std::size_t field_count = std::size(field_names);
constexpr double first_price = 45.54;

std::vector<std::string> item_names() {
    std::vector<std::string> items;
    for (int i = 0; i < item_count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "I%06d", i);
        items.emplace_back(name);
    }
    return items;
}

// The six values of one update: prices that move by a cent, and a large whole stamp.
double field_value(double price, std::size_t f) {
    return f + 1 == field_count ? 188627385316.0 : price + double(f);
}

double next_price(double price) {
    return price > 400 ? first_price : price + 0.01;
}

void publish_updates(benchmark::State& state) {
    CV::keep_string_blocks(true); // as the proxy process runs
    proxy_session session;
    const std::vector<std::string> items = item_names();
    for (const std::string& item : items)
        session.subscriptions.insert(CV::handle(), CV::make_string(item.c_str()));
    std::vector<CV::handle> names;
    for (const char* name : field_names)
        names.push_back(CV::make_string(name));
    double price = first_price;
    std::size_t next = 0;
    for (auto _ : state) {
        subscription* entry = session.find_item(nullptr, items[next++ % items.size()].c_str());
        CV::handle tick = session.new_tick(CV::update, entry);
        session.set_tick_state(tick.as<rt_tick>(), CV::level_none, nullptr); // "none null"
        for (std::size_t f = 0; f < field_count; ++f) {
            char digits[32];
            TK::format_double(field_value(price, f), digits, sizeof digits);
            CV::handle text = CV::make_string(digits);
            session.add_tick_field(tick.as<rt_tick>(), names[f].as<CV::string>(),
                                   text.as<CV::string>());
        }
        session.publish_tick(tick.as<rt_tick>(), false);
        price = next_price(price);
        if (session.buffers.pending_length() > 16384)
            session.buffers.sent(session.buffers.pending_length());
    }
    CV::keep_string_blocks(false);
    state.SetItemsProcessed(state.iterations());
}

// Appends literal or known-length pieces; the buffer is reserved, so no check per piece.
struct plain_line {
    char* at;
    void put(const char* bytes, std::size_t count) {
        std::memcpy(at, bytes, count);
        at += count;
    }
    template <std::size_t n>
    void put(const char (&literal)[n]) {
        put(literal, n - 1);
    }
};

void plain_writer(benchmark::State& state) {
    const std::vector<std::string> items = item_names();
    std::vector<char> output(16384 + 1024);
    std::size_t used = 0;
    double price = first_price;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& item = items[next++ % items.size()];
        plain_line line{output.data() + used};
        line.put("update '");
        line.put(item.data(), item.size());
        line.put("' none null {");
        for (std::size_t f = 0; f < field_count; ++f) {
            line.put(" '");
            line.put(field_names[f], std::strlen(field_names[f]));
            line.put("'='");
            line.at = std::to_chars(line.at, line.at + 32, field_value(price, f)).ptr;
            line.put("'");
        }
        line.put(" }\r\n");
        used = std::size_t(line.at - output.data());
        price = next_price(price);
        if (used > 16384)
            used = 0;
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(publish_updates);
BENCHMARK(plain_writer);
BENCHMARK_MAIN();
