#include "host/wire.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One line of state.range(0) bytes arriving in reads of 8 KiB, as a host's socket delivers it,
// with the cutter asked for a line after every read: the cost per byte must not grow with the
// length of the line.
void line_cutter_long_line(benchmark::State& state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0)), chunk = 8192;
    const std::string piece(chunk, 'x');
    std::string line;
    for (auto _ : state) {
        FH::line_cutter cutter;
        for (std::size_t fed = 0; fed < length; fed += chunk) {
            cutter.feed(piece.data(), piece.size());
            benchmark::DoNotOptimize(cutter.next(line));
        }
        cutter.feed("\n", 1);
        benchmark::DoNotOptimize(cutter.next(line));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(length));
}
BENCHMARK(line_cutter_long_line)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

} // namespace

BENCHMARK_MAIN();
