/*
 * Measures how the proxy behaves when its host reads too slowly or disappears. Both runs start a
 * feed, pass what they receive through a line_meter and return a result whose `error` is set when
 * the feed did not start or, in the vanishing run, broke off early. Times stay in counter ticks
 * until they are converted for the result.
 */
#include "bench/e2e/fault_runs.h"

#include "host/host_socket.h"
#include "host/wire.h"

#include <algorithm>
#include <vector>

namespace FB {

namespace {

double seconds_since(std::int64_t start) {
    return double(now_ticks() - start) / ticks_per_second();
}

bool exited(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

} // namespace

slow_reader_result run_slow_reader(const load_options& options, double bytes_per_second,
                                   double seconds) {
    slow_reader_result result;
    result.read_rate = bytes_per_second;
    line_meter meter("SIMTS"); // the firehose stamps every update
    started s = start_feed(options, meter);
    if (!s.error.empty()) {
        result.error = s.error;
        return result;
    }
    SOCKET socket = s.proxy->socket();
    HANDLE process = s.proxy->process();
    std::int64_t working = 0;
    process_memory(process, result.private_start, working);
    result.private_peak = result.private_start;
    // Reads of at most a slice every 10 ms: the socket's buffers fill, then the proxy's.
    std::int64_t start = now_ticks();
    // One hundredth of a second's bytes: 262144 bytes/s gives slices of 2621. The minimum of 1
    // matters because a recv of 0 bytes returns 0, which would pass for a closed connection.
    const int slice = std::max(1, int(bytes_per_second / 100));
    std::vector<char> buffer(std::size_t(slice) + 1);
    std::vector<std::int64_t> ages;
    std::int64_t read_total = 0, last_sample = start;
    while (!exited(process)) {
        if (seconds_since(start) > seconds) {
            result.kept = true;
            break;
        }
        // How far reading lags behind the schedule. At 262144 bytes/s, 5 ms after the start about
        // 1311 bytes are due and nothing is read; at 10 ms 2621.44 are due and one slice is. A
        // short recv leaves its shortfall in `due`.
        double due = seconds_since(start) * bytes_per_second - double(read_total);
        if (due >= slice) {
            int got = recv(socket, buffer.data(), slice, 0);
            if (got <= 0)
                break;
            read_total += got;
            meter.take(buffer.data(), std::size_t(got), now_ticks());
        }
        // Sampled on passes without a read too, so the age keeps growing while no new value
        // arrives.
        if (meter.newest_stamp > 0)
            ages.push_back(now_ticks() - meter.newest_stamp);
        if (seconds_since(last_sample) > 0.2) {
            std::int64_t now_private = 0;
            if (process_memory(process, now_private, working))
                result.private_peak = std::max(result.private_peak, now_private);
            last_sample = now_ticks();
        }
        Sleep(10);
    }
    result.seconds_to_exit = seconds_since(start);
    result.age = summarise(ages);
    result.bytes_read = read_total;
    if (result.kept) {
        end(*s.proxy);
        return result;
    }
    // The loop also ends when recv fails or the stream closes, so the process may still be running
    // here.
    result.exit_code = s.proxy->wait_exit(0);
    // The rest is read at full speed; its values are not looked at.
    std::string rest = FH::receive_until_closed(socket, 30000, result.end);
    result.bytes_read += std::int64_t(rest.size());
    result.whole_lines = rest.empty() || rest.back() == '\n';
    // The size is checked first because size() - 6 would wrap around for a shorter text.
    result.down_last = rest.size() >= 6 && rest.compare(rest.size() - 6, 6, "down\r\n") == 0;
    end(*s.proxy);
    return result;
}

vanishing_host_result run_vanishing_host(const load_options& options, const std::wstring& api_log) {
    vanishing_host_result result;
    line_meter meter;
    started s = start_feed(options, meter, L"CV_SIM_LOG", api_log);
    if (!s.error.empty()) {
        result.error = s.error;
        return result;
    }
    SOCKET socket = s.proxy->socket();
    // Full speed: every gap between two reads that brought data is a gap between the proxy's
    // sends, or longer.
    std::vector<std::int64_t> gaps; // in counter ticks
    std::int64_t start = now_ticks(), last = start;
    while (seconds_since(start) < options.seconds) {
        std::int64_t bytes = meter.bytes;
        if (!meter.read(socket, 100)) {
            result.error = "the connection ended while the feed ran";
            return result;
        }
        // A read can succeed without bringing data. `last` then stays put, so the gap runs on
        // until bytes arrive.
        if (meter.bytes == bytes)
            continue;
        std::int64_t now = now_ticks();
        gaps.push_back(now - last);
        last = now;
    }
    result.read_seconds = seconds_since(start);
    result.reads = std::int64_t(gaps.size());
    const latency_summary spread = summarise(gaps);
    result.gap_p99_ms = spread.p99_us / 1000;
    result.gap_max_ms = spread.max_us / 1000;
    // An abortive close, as the system closes the socket of a process that was killed with
    // unread data: the proxy's next send fails.
    linger abortive{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
               sizeof abortive);
    // Taken before the close, so that the measured exit time includes it.
    std::int64_t dropped = now_ticks();
    s.proxy->close_socket();
    result.exit_code = s.proxy->wait_exit(10000);
    result.seconds_to_exit = seconds_since(dropped);
    std::string text;
    // Opened only after the wait for the proxy's exit, as the destruction entries come last.
    // Sharing write access lets the open succeed even if a writer still holds the log.
    HANDLE log = CreateFileW(api_log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        char chunk[65536];
        DWORD got = 0;
        while (ReadFile(log, chunk, sizeof chunk, &got, nullptr) && got > 0)
            text.append(chunk, got);
        CloseHandle(log);
    }
    result.com_released = text.find("list destroyed") != std::string::npos &&
                          text.find("api destroyed") != std::string::npos;
    // Searches backwards for a newline from 200 characters before the end, so the tail starts at a
    // line break: with 1000 characters the search begins at 800. A text of up to 200 characters,
    // or one without such a newline, is kept whole.
    std::size_t tail = text.size() > 200 ? text.rfind('\n', text.size() - 200) : 0;
    result.log_tail = text.substr(tail == std::string::npos ? 0 : tail);
    return result;
}

} // namespace FB
