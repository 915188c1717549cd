// format_double and parse_double against the standard library, on two kinds of input:
// uniformly random doubles (random bit patterns of finite values) and market-like prices
// (0.01 to 10000 with 2 to 6 decimals). Compare the rows of one run: format_double no slower
// than to_chars and parse_double no slower than from_chars on both inputs (and both far ahead
// of snprintf and strtod). The machine's load drifts between rows, so run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// --benchmark_enable_random_interleaving=true and compare the medians.

#include "TK/float.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t count = 4096; // a power of two: the index wraps with a mask

std::vector<double> random_doubles() {
    std::mt19937_64 random(42);
    std::vector<double> values;
    while (values.size() < count) {
        const double v = std::bit_cast<double>(random());
        if (TK::is_finite(v))
            values.push_back(v);
    }
    return values;
}

std::vector<double> prices() {
    std::mt19937_64 random(43);
    std::vector<double> values;
    while (values.size() < count) {
        const int decimals = 2 + static_cast<int>(random() % 5);
        double scale = 1;
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
        const auto units = 1 + random() % static_cast<std::uint64_t>(10000 * scale);
        values.push_back(static_cast<double>(units) / scale);
    }
    return values;
}

// Texts to parse: the shortest round-trip form for random doubles, fixed decimals for prices.
std::vector<std::string> random_texts() {
    std::vector<std::string> texts;
    for (const double v : random_doubles()) {
        char buffer[64];
        *std::to_chars(buffer, buffer + sizeof buffer - 1, v).ptr = '\0';
        texts.emplace_back(buffer);
    }
    return texts;
}

std::vector<std::string> price_texts() {
    std::mt19937_64 random(44);
    std::vector<std::string> texts;
    for (const double v : prices()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", 2 + static_cast<int>(random() % 5), v);
        texts.emplace_back(buffer);
    }
    return texts;
}

const std::vector<double>& input(bool market) {
    static const std::vector<double> random = random_doubles(), market_prices = prices();
    return market ? market_prices : random;
}

const std::vector<std::string>& text_input(bool market) {
    static const std::vector<std::string> random = random_texts(), market_prices = price_texts();
    return market ? market_prices : random;
}

template <typename Format>
void run_format(benchmark::State& state, Format format) {
    const std::vector<double>& values = input(state.range(0) != 0);
    char buffer[512]; // random doubles print up to 327 characters in plain notation
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format(values[i++ & (count - 1)], buffer));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

template <typename Parse>
void run_parse(benchmark::State& state, Parse parse) {
    const std::vector<std::string>& texts = text_input(state.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(parse(texts[i++ & (count - 1)]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void format_double(benchmark::State& state) {
    run_format(state, [](double v, char* out) { return TK::format_double(v, out, 512); });
}

void to_chars_shortest(benchmark::State& state) {
    run_format(state, [](double v, char* out) { return std::to_chars(out, out + 64, v).ptr; });
}

void snprintf_17g(benchmark::State& state) {
    run_format(state, [](double v, char* out) { return std::snprintf(out, 64, "%.17g", v); });
}

void parse_double(benchmark::State& state) {
    run_parse(state, [](const std::string& text) {
        int length = 0;
        return TK::parse_double(text.c_str(), length) + length;
    });
}

void strtod_parse(benchmark::State& state) {
    run_parse(state, [](const std::string& text) {
        char* end = nullptr;
        return std::strtod(text.c_str(), &end) + static_cast<double>(end - text.c_str());
    });
}

void from_chars_parse(benchmark::State& state) {
    run_parse(state, [](const std::string& text) {
        double v = 0;
        const char* end = std::from_chars(text.data(), text.data() + text.size(), v).ptr;
        return v + static_cast<double>(end - text.data());
    });
}

// Argument 0: random doubles; 1: market-like prices.
BENCHMARK(format_double)->Arg(0)->Arg(1);
BENCHMARK(to_chars_shortest)->Arg(0)->Arg(1);
BENCHMARK(snprintf_17g)->Arg(0)->Arg(1);
BENCHMARK(parse_double)->Arg(0)->Arg(1);
BENCHMARK(strtod_parse)->Arg(0)->Arg(1);
BENCHMARK(from_chars_parse)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
