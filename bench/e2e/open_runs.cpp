/*
 * Times how long a proxy takes to answer a burst of open lines with images. Both runs go through
 * send_and_read, which gives a fresh meter to send_while_reading and converts the resulting ticks
 * to seconds. One run sends the init line and the opens together; the other lets start_and_init
 * see "up" first and starts the clock only then.
 */
#include "bench/e2e/open_runs.h"

#include "host/host_socket.h"

namespace FB {

namespace {

// Sends `lines` while reading, until every open has its image and, with `want_up`, "up" has
// come; the figures count from `started_at`.
opens_result send_and_read(FH::proxy_process& proxy, const std::string& lines, int instruments,
                           bool want_up, std::int64_t started_at) {
    opens_result result;
    result.instruments = instruments;
    line_meter meter;
    double frequency = ticks_per_second();
    // Images are only counted, not matched to the items opened. The wait ends 300 s after
    // started_at at the latest.
    result.error = send_while_reading(
        proxy.socket(), lines, meter,
        [&] { return meter.images >= instruments && (!want_up || meter.up_at != 0); },
        started_at + std::int64_t(frequency * 300));
    if (!result.error.empty())
        return result;
    result.seconds_to_last_image = double(meter.last_image_at - started_at) / frequency;
    if (meter.up_at != 0)
        result.seconds_to_up = double(meter.up_at - started_at) / frequency;
    return result;
}

} // namespace

opens_result run_opens_with_init(const load_options& options, bool connects) {
    // A scenario without a status event: the simulator never connects.
    if (!connects)
        SetEnvironmentVariableW(L"CV_SIM_SCRIPT", L"initialize 0");
    FH::start_options start;
    start.program = options.program;
    start.errors = FH::error_output::inherit;
    FH::start_failure failure;
    std::unique_ptr<FH::proxy_process> proxy = FH::start_proxy(start, failure);
    // Cleared before the failure check, so that a failed start does not leave the variable behind
    // for later runs.
    if (!connects)
        SetEnvironmentVariableW(L"CV_SIM_SCRIPT", nullptr);
    if (!proxy) {
        opens_result result;
        result.error = "start: " + failure.text;
        return result;
    }
    std::int64_t started_at = now_ticks();
    opens_result result = send_and_read(*proxy, FH::init_line(options.init) + open_lines(options),
                                        options.instruments, connects, started_at);
    // Also reached when sending or reading failed, since the error travels inside result.
    end(*proxy);
    return result;
}

opens_result run_opens_after_up(const load_options& options) {
    started s = start_and_init(options);
    if (!s.error.empty()) {
        opens_result result;
        result.error = s.error;
        return result;
    }
    opens_result result =
        send_and_read(*s.proxy, open_lines(options), options.instruments, false, now_ticks());
    end(*s.proxy);
    return result;
}

} // namespace FB
