#pragma once

// One benchmark connection to a proxy executable: start it, send the init line, open instruments
// and read as fast as possible, counting what arrives; and the memory the proxy's process grows
// by while instruments are opened.

#include "bench/e2e/meter.h"
#include "host/start_proxy.h"
#include "host/wire.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FB {

struct load_options {
    std::wstring program;
    std::vector<FH::name_value> init;
    int instruments = 1;
    std::string item_prefix = "I";
    double seconds = 5; // reading time once updates flow
    unsigned up_timeout_ms = 20000;
    std::string stamp_field; // latency from this field's counter reading; empty: none
    // The proxy's own figures: a program built with the latency probes writes them at its exit
    // to the file named by CV_PROBE_FILE, which the run sets for it and reads afterwards.
    bool probe = false;
};

// What a probe program measured inside itself (durations in microseconds): each update from its
// event's entry into the sink to the return of the send that took the end of its line, and the
// send calls themselves.
struct probe_summary {
    std::int64_t updates = 0, sends = 0;
    double p50_us = 0, p99_us = 0, max_us = 0;
    double send_p50_us = 0, send_p99_us = 0, send_max_us = 0;
};

struct load_result {
    std::string error; // empty when the run worked
    std::int64_t updates = 0, bytes = 0, images = 0, other = 0;
    double seconds = 0; // from the first update read to the last
    double updates_per_second = 0;
    latency_summary latency;
    probe_summary probe; // with load_options::probe
    std::string first_update;
    std::string first_other;
};

// Updates delivered per second (and their latency when stamped).
load_result run_load(const load_options& options);

struct memory_result {
    std::string error;
    int instruments = 0;
    std::int64_t private_before = 0, private_after = 0; // bytes
    std::int64_t working_before = 0, working_after = 0;
    double seconds = 0; // sending the opens until the last "Opening" image
    double private_per_instrument() const {
        return instruments ? double(private_after - private_before) / instruments : 0;
    }
    double working_per_instrument() const {
        return instruments ? double(working_after - working_before) / instruments : 0;
    }
};

// Opens `options.instruments` items and measures the proxy process before and after, once every
// open has been answered with its image. Updates that arrive meanwhile are read and dropped.
memory_result run_memory(const load_options& options);

// Sends `pairs` open and close lines for distinct items (every open is answered by its image) and
// measures the process before and after; `instruments` of the result is the number of pairs.
memory_result run_open_close(const load_options& options, int pairs);

// A started proxy that has answered the init line with "up", or what went wrong.
struct started {
    std::unique_ptr<FH::proxy_process> proxy;
    std::string error;
};
started start_and_init(const load_options& options);
// start_and_init, then the open lines, then a wait of at most 20 s for the first update, which
// `meter` reads. With `variable`, the proxy finds `file` named there in its environment: the
// file is deleted first, so that a stale one cannot pass for this run's.
started start_feed(const load_options& options, line_meter& meter,
                   const wchar_t* variable = nullptr, const std::wstring& file = {});

// Sends `lines` in pieces while `meter` reads, so that neither side blocks on a full socket
// buffer, until `done()` holds. Gives up at the counter reading `give_up`. An error text, or empty.
std::string send_while_reading(SOCKET socket, const std::string& lines, line_meter& meter,
                               const std::function<bool()>& done, std::int64_t give_up);

// `name` in the system's folder for temporary files.
std::wstring temp_file(const wchar_t* name);

// The open lines of `options.instruments` items.
std::string open_lines(const load_options& options);

// The process's commit charge and working set.
bool process_memory(HANDLE process, std::int64_t& private_bytes, std::int64_t& working_set);

// Closes the host's socket and waits briefly for the proxy to end.
void end(FH::proxy_process& proxy);

// "<prefix><n>" with n zero-padded to 6 digits, so that every name has the same length.
std::string item_name(const std::string& prefix, int n);

} // namespace FB
