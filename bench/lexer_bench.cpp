#include "TK/lexer.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

// Open lines as the host sends them (the word open and the item; with a source first when the
// provider wants one), after the trailing line end has been cut.
const char* const item_lines[] = {
    "open 'EUR/USD'", "open 'VOD.L'",      "open \"IBM.N\"",  "open 'EUR3M=ICAP'",
    "open 'GBP='",    "open 'ESZ6'",       "open '.FTSE'",    "open 'DE10YT=RR'",
    "open 'JPY=D2'",  "open 'US5YT=RRPS'", "open \"BARC.L\"", "open 'XAU='",
};

const char* const source_lines[] = {
    "open 'VIREO' 'EUR/USD'", "open 'VIREO' 'VOD.L'",    "open 'VIREO' \"IBM.N\"",
    "open 'VIREO' 'GBP='",    "open 'VIREO' '.FTSE'",    "open 'VIREO' 'DE10YT=RR'",
    "open 'IDN' 'JPY=D2'",    "open 'IDN' 'US5YT=RRPS'",
};

// One lexer per line, as the server parses: the word, the strings, the end.
template <std::size_t n>
void lex_lines(benchmark::State& state, const char* const (&lines)[n], int strings) {
    std::size_t i = 0;
    for (auto _ : state) {
        TK::lexer lex(lines[i]);
        TK::expect_identifier(lex, "open");
        for (int s = 0; s < strings; ++s) {
            const TK::lexer::token item = lex.next();
            benchmark::DoNotOptimize(item.value.text);
        }
        benchmark::DoNotOptimize(lex.next().kind);
        i = i + 1 == n ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations()); // items per second = lines per second
}

void lexer_open_item_lines(benchmark::State& state) {
    lex_lines(state, item_lines, 1);
}

void lexer_open_source_item_lines(benchmark::State& state) {
    lex_lines(state, source_lines, 2);
}

} // namespace

BENCHMARK(lexer_open_item_lines);
BENCHMARK(lexer_open_source_item_lines);

BENCHMARK_MAIN();
