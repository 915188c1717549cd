/*
 * Runs a proxy process under load and collects throughput, latency and memory figures. Every run
 * begins with start_and_init, which returns once "up" has arrived or an error is known. run_load
 * continues through start_feed and then reads for a set time, while the memory runs share
 * measure_memory, which sends its lines through send_while_reading between two looks at the
 * process. Failures travel as text in the error member, so callers test that before they use the
 * proxy.
 */
#include "bench/e2e/proxy_load.h"

#include "host/host_socket.h"
#include "host/start_proxy.h"

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <memory>

namespace FB {

// The proxy pointer can be set although error is not empty, for instance when "up" did not come in
// time; success is decided by error alone.
started start_and_init(const load_options& options) {
    started out;
    FH::start_options start;
    start.program = options.program;
    start.errors = FH::error_output::inherit;
    FH::start_failure failure;
    out.proxy = FH::start_proxy(start, failure);
    if (!out.proxy) {
        out.error = "start: " + failure.text;
        return out;
    }
    if (!FH::send_all(out.proxy->socket(), FH::init_line(options.init))) {
        out.error = "sending the init line failed";
        return out;
    }
    // What arrives up to "up" goes into this local string and not into a line_meter, so it is
    // missing from the byte and line counts of the run.
    std::string received;
    if (!FH::receive_until(out.proxy->socket(), received, "up\r\n", options.up_timeout_ms))
        out.error = "no \"up\" from the proxy; it sent: " + received.substr(0, 300);
    return out;
}

started start_feed(const load_options& options, line_meter& meter, const wchar_t* variable,
                   const std::wstring& file) {
    if (variable) {
        DeleteFileW(file.c_str());
        SetEnvironmentVariableW(variable, file.c_str());
    }
    started s = start_and_init(options);
    // Removed whether or not the start worked, so that a proxy started later from this process
    // does not inherit the file name.
    if (variable)
        SetEnvironmentVariableW(variable, nullptr);
    if (!s.error.empty())
        return s;
    SOCKET socket = s.proxy->socket();
    if (!FH::send_all(socket, open_lines(options))) {
        s.error = "sending the open lines failed";
        return s;
    }
    const std::int64_t give_up = now_ticks() + std::int64_t(ticks_per_second() * 20);
    // Each read waits at most 100 ms, so the deadline is tested regularly even when the proxy
    // stays silent. The updates of the successful read are already in the meter, and the caller
    // must go on with the same one.
    while (meter.updates == 0)
        if (!meter.read(socket, 100) || now_ticks() > give_up) {
            s.error = "no updates arrived";
            break;
        }
    return s;
}

std::wstring temp_file(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

std::string open_lines(const load_options& options) {
    std::string lines;
    for (int i = 0; i < options.instruments; ++i)
        lines += FH::request_line("open", item_name(options.item_prefix, i));
    return lines;
}

bool process_memory(HANDLE process, std::int64_t& private_bytes, std::int64_t& working_set) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return false;
    // Wine leaves PrivateUsage at 0 for other processes; its PagefileUsage is the commit charge.
    private_bytes =
        std::int64_t(counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage);
    working_set = std::int64_t(counters.WorkingSetSize);
    return true;
}

// The socket is closed first, so that the proxy can see its connection end before the wait of up
// to 5 s begins. The wait's outcome is not reported.
void end(FH::proxy_process& proxy) {
    proxy.close_socket();
    proxy.wait_exit(5000);
}

std::string item_name(const std::string& prefix, int n) {
    char digits[16];
    // Six digits are a minimum, not a limit: 42 gives 000042, while 1000000 keeps its seven digits
    // and makes a longer name.
    std::snprintf(digits, sizeof digits, "%06d", n);
    return prefix + digits;
}

namespace {

// The name=value line the probe program wrote; false when there is none.
bool read_probe(const std::wstring& path, probe_summary& out) {
    std::FILE* file = _wfopen(path.c_str(), L"r");
    if (!file)
        return false;
    long long updates = 0, sends = 0, unsent = 0;
    // All nine fields must convert in this order, or the file is rejected; out may then be partly
    // filled. unsent is read only to get past it and is not passed on.
    int got = std::fscanf(file,
                          "updates=%lld p50_us=%lf p99_us=%lf max_us=%lf unsent=%lld sends=%lld "
                          "send_p50_us=%lf send_p99_us=%lf send_max_us=%lf",
                          &updates, &out.p50_us, &out.p99_us, &out.max_us, &unsent, &sends,
                          &out.send_p50_us, &out.send_p99_us, &out.send_max_us);
    std::fclose(file);
    out.updates = updates;
    out.sends = sends;
    return got == 9;
}

} // namespace

load_result run_load(const load_options& options) {
    load_result result;
    const std::wstring probe_file = options.probe ? temp_file(L"feedbench-probe.txt") : L"";
    line_meter meter(options.stamp_field);
    started s = start_feed(options, meter, options.probe ? L"CV_PROBE_FILE" : nullptr, probe_file);
    if (!s.error.empty()) {
        result.error = s.error;
        return result;
    }
    // The reading time counts from the first update, so process start and the wait for "up" do not
    // shorten it. A closed connection ends the loop early, and the figures gathered so far are
    // still used.
    const auto reading = std::int64_t(ticks_per_second() * options.seconds);
    while (meter.read(s.proxy->socket(), 100) && now_ticks() - meter.first_update_at <= reading) {
    }
    // Must come before read_probe, because the proxy writes its figures at its exit.
    end(*s.proxy);
    if (options.probe && !read_probe(probe_file, result.probe))
        result.error = "the proxy wrote no probe figures (is it a probe build?)";
    result.updates = meter.updates;
    result.bytes = meter.bytes;
    result.images = meter.images;
    result.other = meter.other;
    result.first_update = meter.first_update;
    result.first_other = meter.first_other;
    // With fewer than two updates there is no rate, and this text replaces an earlier probe error.
    if (!meter.rate(result.seconds, result.updates_per_second))
        result.error = "no updates arrived";
    result.latency = summarise(meter.delays);
    return result;
}

namespace {

// Sends `lines` in pieces while reading, until `answers` images have come, and measures the
// process's memory before and after.
memory_result measure_memory(const load_options& options, const std::string& lines, int answers) {
    memory_result result;
    result.instruments = answers;
    started s = start_and_init(options);
    if (!s.error.empty()) {
        result.error = s.error;
        return result;
    }
    // The registry and the provider have started; let the process settle before the first look.
    Sleep(300);
    if (!process_memory(s.proxy->process(), result.private_before, result.working_before)) {
        result.error = "GetProcessMemoryInfo failed";
        return result;
    }
    line_meter meter;
    // The clock starts after the settling pause and the first memory look, and seconds is taken
    // before the second pause, so neither Sleep counts as answering time.
    std::int64_t started_at = now_ticks();
    double frequency = ticks_per_second();
    result.error = send_while_reading(
        s.proxy->socket(), lines, meter, [&] { return meter.images >= answers; },
        started_at + std::int64_t(frequency * 300));
    if (!result.error.empty())
        return result;
    result.seconds = double(now_ticks() - started_at) / frequency;
    Sleep(300);
    process_memory(s.proxy->process(), result.private_after, result.working_after);
    end(*s.proxy);
    return result;
}

} // namespace

// Each pass sends at most one piece and then reads once: 150000 bytes go out as 65536, 65536 and
// 18928. done() is tested before anything is sent, so a condition that already holds returns at
// once with an empty text.
std::string send_while_reading(SOCKET socket, const std::string& lines, line_meter& meter,
                               const std::function<bool()>& done, std::int64_t give_up) {
    std::size_t sent = 0;
    while (!done()) {
        if (sent < lines.size()) {
            std::size_t piece = std::min<std::size_t>(lines.size() - sent, 64 * 1024);
            if (!FH::send_all(socket, std::string_view(lines).substr(sent, piece)))
                return "sending the lines failed";
            sent += piece;
        }
        // While lines remain to be sent the read only polls, so that an idle socket does not delay
        // the next piece; after the last piece it may wait 100 ms, which avoids a busy loop.
        if (!meter.read(socket, sent < lines.size() ? 0 : 100) || now_ticks() > give_up)
            return "only " + std::to_string(meter.images) + " images arrived; " +
                   meter.first_other.substr(0, 200);
    }
    return {};
}

memory_result run_memory(const load_options& options) {
    return measure_memory(options, open_lines(options), options.instruments);
}

memory_result run_open_close(const load_options& options, int pairs) {
    std::string lines;
    for (int i = 0; i < pairs; ++i) {
        std::string item = item_name(options.item_prefix, i);
        lines += FH::request_line("open", item) + FH::request_line("close", item);
    }
    // The expected number of images is pairs, not the number of lines, because only the opens are
    // answered by one. options.instruments plays no part here.
    return measure_memory(options, lines, pairs);
}

} // namespace FB
