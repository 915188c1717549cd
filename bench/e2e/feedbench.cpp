// feedbench: the proxy's end-to-end benchmark host.
//
//   feedbench load   [options]   updates/s delivered (and latency when stamped); with --raw and
//                                --sink also the two limits and the proxy's share of the smaller
//   feedbench memory [options]   process memory per open instrument
//   feedbench sink   [options]   the data-API limit alone
//   feedbench faults [options]   a host reading slowly, without and with conflation (memory,
//                                the end at the output limit or the connection kept, the age of
//                                the newest value the host holds), the gaps between the proxy's
//                                sends while the host reads at full speed, then that host
//                                vanishing (the proxy's exit), and open and close pairs (memory
//                                before and after)
//   feedbench opens  [options]   --instruments opens sent with the init line, while the data API
//                                never connects and while it connects at once, and after "up":
//                                the time until every image (and "up") has come
//
// Options:
//   --program FILE     proxy executable; a bare name is looked up next to feedbench.exe
//                      (default feedsrv-64.exe)
//   --source NAME      init pair source=NAME (default VIREO)
//   --fields A,B,...   init pair fids=A;B;... and the fields the sink registers
//                      (default BID,ASK,LAST,VOLUME,TIME)
//   --init NAME=VALUE  one more init pair (repeatable)
//   --instruments N    instruments opened (default 1)
//   --seconds S        reading time once updates flow (default 5)
//   --stamp FIELD      latency from this field's counter reading to the host's read
//   --probe            the program is a probe build (feedsrv-probe-64.exe): also report the
//                      latency inside it, from an update event's entry into the sink to the
//                      send that hands its line to the socket
//   --raw              then the loopback limit with the first update line received
//   --sink             then the data-API limit (simulator in this process)
//   --read-rate B      faults: bytes per second the slow host reads (default 262144)
//   --slow-seconds S   faults: longest slow read when the connection lasts (default 30)
//   --pairs N          faults: open and close pairs (default 100000)
//   --rounds N         proxy and sink limit N times in turn, each for the reading time, so that
//                      a machine whose speed drifts meets both alike; the results are the
//                      medians: of the rates, and of the rounds' shares (default 1)
//
// Every result is printed as one line of name=value pairs for scripts, after a readable line.

#include "bench/e2e/fault_runs.h"
#include "bench/e2e/open_runs.h"
#include "bench/e2e/proxy_load.h"
#include "bench/e2e/raw_socket.h"
#include "bench/e2e/sink_limit.h"
#include "host/host_socket.h"
#include "host/start_proxy.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct arguments {
    std::wstring command;
    FB::load_options load;
    FB::sink_options sink;
    std::string source = "VIREO";
    std::string fields = "BID,ASK,LAST,VOLUME,TIME";
    std::vector<FH::name_value> extra;
    bool raw = false, with_sink = false;
    int rounds = 1;
    double read_rate = 262144;
    double slow_seconds = 30;
    int pairs = 100000;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool parse(int argc, wchar_t** argv, arguments& out) {
    if (argc < 2)
        return false;
    out.command = argv[1];
    std::wstring program = L"feedsrv-64.exe";
    for (int i = 2; i < argc; ++i) {
        std::wstring option = argv[i];
        auto value = [&]() -> std::string {
            return i + 1 < argc ? FH::wide_to_utf8(argv[++i]) : std::string();
        };
        if (option == L"--program") {
            program = i + 1 < argc ? argv[++i] : L"";
        } else if (option == L"--source") {
            out.source = value();
        } else if (option == L"--fields") {
            out.fields = value();
        } else if (option == L"--init") {
            std::string pair = value();
            std::size_t equals = pair.find('=');
            if (equals == std::string::npos)
                return false;
            out.extra.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        } else if (option == L"--instruments") {
            out.load.instruments = std::atoi(value().c_str());
        } else if (option == L"--seconds") {
            out.load.seconds = std::atof(value().c_str());
        } else if (option == L"--stamp") {
            out.load.stamp_field = value();
        } else if (option == L"--probe") {
            out.load.probe = true;
        } else if (option == L"--raw") {
            out.raw = true;
        } else if (option == L"--sink") {
            out.with_sink = true;
        } else if (option == L"--read-rate") {
            out.read_rate = std::atof(value().c_str());
        } else if (option == L"--slow-seconds") {
            out.slow_seconds = std::atof(value().c_str());
        } else if (option == L"--pairs") {
            out.pairs = std::atoi(value().c_str());
        } else if (option == L"--rounds") {
            out.rounds = std::atoi(value().c_str());
        } else {
            return false;
        }
    }
    bool bare = program.find_first_of(L"/\\:") == std::wstring::npos;
    out.load.program = bare ? FH::next_to_this_program(program.c_str()) : program;
    std::vector<std::string> fields = split(out.fields, ',');
    std::string fids;
    for (const std::string& field : fields)
        fids += (fids.empty() ? "" : ";") + field;
    out.load.init = {{"source", out.source}, {"fids", fids}};
    out.load.init.insert(out.load.init.end(), out.extra.begin(), out.extra.end());
    out.sink.source = out.source;
    out.sink.fields = fields;
    out.sink.instruments = out.load.instruments;
    out.sink.seconds = out.load.seconds;
    return out.load.instruments > 0 && out.load.seconds > 0 && out.rounds > 0;
}

int report_error(const char* what, const std::string& error) {
    std::printf("%s: error: %s\n", what, error.c_str());
    std::printf("result=%s error=1\n", what);
    return 1;
}

void print_sink(const FB::sink_result& r) {
    std::printf("sink: %lld updates in %.2f s = %.0f updates/s\n", (long long)r.updates, r.seconds,
                r.updates_per_second);
    std::printf("result=sink updates=%lld seconds=%.3f rate=%.0f\n", (long long)r.updates,
                r.seconds, r.updates_per_second);
}

FB::sink_result sink(const arguments& a) {
    FB::sink_result r = FB::run_sink_limit(a.sink);
    if (r.error.empty())
        print_sink(r);
    else
        report_error("sink", r.error);
    return r;
}

void print_load(const FB::load_result& r) {
    std::printf("load: %lld updates, %lld bytes in %.2f s = %.0f updates/s (%.1f MB/s)\n",
                (long long)r.updates, (long long)r.bytes, r.seconds, r.updates_per_second,
                double(r.bytes) / r.seconds / 1e6);
    std::printf("load: update line: %s", r.first_update.c_str());
    if (r.latency.samples > 0)
        std::printf("load: latency over %zu samples: p50 %.0f us, p99 %.0f us, max %.0f us\n",
                    r.latency.samples, r.latency.p50_us, r.latency.p99_us, r.latency.max_us);
    std::printf("result=load updates=%lld seconds=%.3f rate=%.0f line_bytes=%zu samples=%zu "
                "p50_us=%.0f p99_us=%.0f max_us=%.0f\n",
                (long long)r.updates, r.seconds, r.updates_per_second, r.first_update.size(),
                r.latency.samples, r.latency.p50_us, r.latency.p99_us, r.latency.max_us);
    const FB::probe_summary& p = r.probe;
    if (p.updates > 0) {
        std::printf("probe: inside the proxy over %lld updates, sink entry to send: p50 %.0f us, "
                    "p99 %.0f us, max %.0f us; %lld sends, each p50 %.0f us, p99 %.0f us, max %.0f "
                    "us\n",
                    (long long)p.updates, p.p50_us, p.p99_us, p.max_us, (long long)p.sends,
                    p.send_p50_us, p.send_p99_us, p.send_max_us);
        std::printf("result=probe updates=%lld p50_us=%.0f p99_us=%.0f max_us=%.0f sends=%lld "
                    "send_p50_us=%.0f send_p99_us=%.0f send_max_us=%.0f\n",
                    (long long)p.updates, p.p50_us, p.p99_us, p.max_us, (long long)p.sends,
                    p.send_p50_us, p.send_p99_us, p.send_max_us);
    }
}

// The middle one of `values` (the lower middle for an even count): a copy is sorted.
template <class T, class Key>
T median(std::vector<T> values, Key key) {
    std::sort(values.begin(), values.end(),
              [&](const T& x, const T& y) { return key(x) < key(y); });
    return values[(values.size() - 1) / 2];
}

int load(const arguments& a) {
    struct round {
        FB::load_result load;
        FB::sink_result sink;
        double share = 0; // percent of the smaller limit; 0 without one
    };
    std::vector<round> rounds;
    double raw_rate = 0;
    for (int k = 1; k <= a.rounds; ++k) {
        round r;
        r.load = FB::run_load(a.load);
        if (!r.load.error.empty())
            return report_error("load",
                                r.load.error + (r.load.first_other.empty()
                                                    ? ""
                                                    : "; first line: " + r.load.first_other));
        if (k == 1 && a.raw) {
            // Far above the other rates (no COM, no formatting): measured once.
            FB::raw_result raw = FB::run_raw_socket(r.load.first_update, a.load.seconds);
            if (raw.error.empty()) {
                std::printf("raw: %lld lines in %.2f s = %.0f lines/s (%.1f MB/s)\n",
                            (long long)raw.updates, raw.seconds, raw.updates_per_second,
                            double(raw.bytes) / raw.seconds / 1e6);
                std::printf("result=raw updates=%lld seconds=%.3f rate=%.0f\n",
                            (long long)raw.updates, raw.seconds, raw.updates_per_second);
                raw_rate = raw.updates_per_second;
            } else {
                report_error("raw", raw.error);
            }
        }
        if (a.with_sink) {
            r.sink = FB::run_sink_limit(a.sink);
            if (!r.sink.error.empty())
                return report_error("sink", r.sink.error);
        }
        double smaller = raw_rate;
        if (a.with_sink && (smaller == 0 || r.sink.updates_per_second < smaller))
            smaller = r.sink.updates_per_second;
        if (smaller > 0)
            r.share = 100 * r.load.updates_per_second / smaller;
        if (a.rounds > 1) {
            std::printf("round %d: proxy %.0f updates/s", k, r.load.updates_per_second);
            if (a.with_sink)
                std::printf(", sink %.0f updates/s", r.sink.updates_per_second);
            if (r.share > 0)
                std::printf(", share %.1f%%", r.share);
            std::printf("\n");
        }
        rounds.push_back(std::move(r));
    }
    if (a.rounds > 1)
        std::printf("medians of %d rounds:\n", a.rounds);
    // The round of the median rate gives the load's figures (its latency included).
    print_load(median(rounds, [](const round& r) { return r.load.updates_per_second; }).load);
    if (a.with_sink)
        print_sink(median(rounds, [](const round& r) { return r.sink.updates_per_second; }).sink);
    if (raw_rate > 0 || a.with_sink) {
        double share = median(rounds, [](const round& r) { return r.share; }).share;
        std::printf("share: proxy at %.1f%% of the smaller limit\n", share);
        std::printf("result=share percent=%.1f\n", share);
    }
    return 0;
}

int memory(const arguments& a) {
    FB::memory_result r = FB::run_memory(a.load);
    if (!r.error.empty())
        return report_error("memory", r.error);
    std::printf("memory: %d instruments opened in %.2f s; private bytes %lld -> %lld (%.0f per "
                "instrument), working set %lld -> %lld (%.0f per instrument)\n",
                r.instruments, r.seconds, (long long)r.private_before, (long long)r.private_after,
                r.private_per_instrument(), (long long)r.working_before, (long long)r.working_after,
                r.working_per_instrument());
    std::printf("result=memory instruments=%d private_per=%.0f working_per=%.0f seconds=%.3f\n",
                r.instruments, r.private_per_instrument(), r.working_per_instrument(), r.seconds);
    return 0;
}

// The slow host, without conflation and then with conflate='on' added to the init line.
int slow_hosts(const arguments& a) {
    for (bool conflate : {false, true}) {
        FB::load_options options = a.load;
        if (conflate)
            options.init.emplace_back("conflate", "on");
        FB::slow_reader_result slow = FB::run_slow_reader(options, a.read_rate, a.slow_seconds);
        if (!slow.error.empty())
            return report_error("slow", slow.error);
        std::printf("slow host at %.0f bytes/s, conflation %s: ", slow.read_rate,
                    conflate ? "on" : "off");
        if (slow.kept)
            std::printf("the connection lasted the %.1f s of the run", slow.seconds_to_exit);
        else
            std::printf("the proxy exited with %ld after %.1f s (%s end%s%s)", slow.exit_code,
                        slow.seconds_to_exit,
                        slow.end == FH::receive_closed ? "orderly" : "not an orderly",
                        slow.whole_lines ? ", after a whole line" : ", inside a line",
                        slow.down_last ? ", \"down\" last" : "");
        std::printf("; commit %lld -> at most %lld bytes; %lld bytes read; age of the newest value "
                    "held p50 %.0f ms, p99 %.0f ms\n",
                    (long long)slow.private_start, (long long)slow.private_peak,
                    (long long)slow.bytes_read, slow.age.p50_us / 1000, slow.age.p99_us / 1000);
        std::printf("result=slow conflate=%d rate=%.0f kept=%d exit=%ld seconds=%.2f "
                    "private_start=%lld private_peak=%lld orderly=%d whole_lines=%d down=%d "
                    "age_p50_ms=%.0f age_p99_ms=%.0f\n",
                    conflate, slow.read_rate, slow.kept, slow.exit_code, slow.seconds_to_exit,
                    (long long)slow.private_start, (long long)slow.private_peak,
                    slow.end == FH::receive_closed, slow.whole_lines, slow.down_last,
                    slow.age.p50_us / 1000, slow.age.p99_us / 1000);
    }
    return 0;
}

int faults(const arguments& a) {
    if (int failed = slow_hosts(a))
        return failed;

    FB::vanishing_host_result gone =
        FB::run_vanishing_host(a.load, FB::temp_file(L"feedbench-api.log"));
    if (!gone.error.empty())
        return report_error("vanish", gone.error);
    std::printf("full-speed host: %lld reads with data in %.1f s; gap between them p99 %.2f ms, "
                "longest %.2f ms\n",
                (long long)gone.reads, gone.read_seconds, gone.gap_p99_ms, gone.gap_max_ms);
    std::printf("result=gaps reads=%lld p99_ms=%.2f max_ms=%.2f\n", (long long)gone.reads,
                gone.gap_p99_ms, gone.gap_max_ms);
    std::printf("host gone: the proxy exited with %ld after %.3f s; data API %s\n", gone.exit_code,
                gone.seconds_to_exit,
                gone.com_released ? "released (list and API destroyed)" : "NOT released");
    if (!gone.com_released)
        std::printf("host gone: end of the data API's log:\n%s\n", gone.log_tail.c_str());
    std::printf("result=vanish exit=%ld seconds=%.3f released=%d\n", gone.exit_code,
                gone.seconds_to_exit, gone.com_released);

    FB::memory_result churn = FB::run_open_close(a.load, a.pairs);
    if (!churn.error.empty())
        return report_error("churn", churn.error);
    std::printf("%d open/close pairs in %.1f s: commit %lld -> %lld bytes (%+lld), working set "
                "%lld -> %lld\n",
                churn.instruments, churn.seconds, (long long)churn.private_before,
                (long long)churn.private_after,
                (long long)(churn.private_after - churn.private_before),
                (long long)churn.working_before, (long long)churn.working_after);
    std::printf("result=churn pairs=%d seconds=%.2f private_before=%lld private_after=%lld\n",
                churn.instruments, churn.seconds, (long long)churn.private_before,
                (long long)churn.private_after);
    return 0;
}

int opens(const arguments& a) {
    struct run {
        const char* name;
        FB::opens_result r;
    } runs[] = {
        {"with_init_never_connected", FB::run_opens_with_init(a.load, false)},
        {"with_init_connecting", FB::run_opens_with_init(a.load, true)},
        {"after_up", FB::run_opens_after_up(a.load)},
    };
    for (const run& r : runs) {
        if (!r.r.error.empty())
            return report_error(r.name, r.r.error);
        std::printf("%s: %d opens, the last image after %.2f s, up after %.2f s\n", r.name,
                    r.r.instruments, r.r.seconds_to_last_image, r.r.seconds_to_up);
        std::printf("result=opens run=%s instruments=%d last_image=%.3f up=%.3f\n", r.name,
                    r.r.instruments, r.r.seconds_to_last_image, r.r.seconds_to_up);
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wcscmp(argv[1], L"raw-sender") == 0)
        return FB::raw_sender_main(argc, argv);
    arguments a;
    if (!parse(argc, argv, a)) {
        std::fprintf(stderr, "usage: feedbench load|memory|sink|faults|opens [options] (see "
                             "feedbench.cpp)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (a.command == L"load")
        return load(a);
    if (a.command == L"memory")
        return memory(a);
    if (a.command == L"sink")
        return sink(a).error.empty() ? 0 : 1;
    if (a.command == L"faults")
        return faults(a);
    if (a.command == L"opens")
        return opens(a);
    std::fprintf(stderr, "feedbench: unknown command\n");
    return 2;
}
