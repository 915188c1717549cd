// The proxy's own work for one update, as a provider drives it through the consumer interface:
// find the item, make a tick, set its state, add five fields and a stamp (names reused, values
// formatted), publish the line; the output is dropped as if the socket took it whole.
#include "TK/float.h"
#include "object/block_cache.h"
#include "rt/proxy/rt_tick.h"
#include "rt/proxy/session.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void publish_updates(benchmark::State& state) {
    CV::keep_string_blocks(true); // as the proxy process runs
    proxy_session session;
    std::vector<std::string> items;
    for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "I%06d", i);
        items.emplace_back(name);
        session.subscriptions.insert(CV::handle(), CV::make_string(name));
    }
    std::vector<CV::handle> names;
    for (const char* name : {"BID", "ASK", "LAST", "VOLUME", "TIME", "SIMTS"})
        names.push_back(CV::make_string(name));
    double price = 45.54;
    std::size_t next = 0;
    for (auto _ : state) {
        subscription* entry = session.find_item(nullptr, items[next++ % items.size()].c_str());
        CV::handle tick = session.new_tick(CV::update, entry);
        session.set_tick_state(tick.as<rt_tick>(), CV::level_none, nullptr); // "none null"
        for (std::size_t f = 0; f < names.size(); ++f) {
            char digits[32];
            double value = f + 1 == names.size() ? 188627385316.0 : price + double(f);
            TK::format_double(value, digits, sizeof digits);
            CV::handle text = CV::make_string(digits);
            session.add_tick_field(tick.as<rt_tick>(), names[f].as<CV::string>(),
                                   text.as<CV::string>());
        }
        session.publish_tick(tick.as<rt_tick>(), false);
        price = price > 400 ? 45.54 : price + 0.01;
        if (session.buffers.pending_length() > 16384)
            session.buffers.sent(session.buffers.pending_length());
    }
    CV::keep_string_blocks(false);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(publish_updates);
BENCHMARK_MAIN();
