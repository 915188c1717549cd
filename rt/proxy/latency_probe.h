#pragma once

#include <cstdint>

// Probes of the time an update spends inside the proxy: from its event's entry into the sink to
// the return of the send that hands the last byte of its line to the socket. Only the
// benchmark's copy of the program (feedsrv-probe, built with CV_LATENCY_PROBE) carries them; in
// every other build each probe is an empty inline function and leaves no code behind.
//
// The probe program writes its figures when it exits, as one line of name=value pairs, to the
// file named by the environment variable CV_PROBE_FILE (nothing when it is not set).
namespace latency_probe {

#ifdef CV_LATENCY_PROBE
// An event came into a sink; an update line queued next is stamped with this moment.
void event_entered();
// A tick of `kind` was published and `pending_bytes` are now waiting to be sent: an update's
// line ends there.
void tick_queued(int kind, int pending_bytes);
// Around one send call: the moment before it, then what it took (a count <= 0 took nothing).
std::int64_t send_started();
void sent(std::int64_t started, int count);
#else
inline void event_entered() {}
inline void tick_queued(int, int) {}
inline std::int64_t send_started() {
    return 0;
}
inline void sent(std::int64_t, int) {}
#endif

} // namespace latency_probe
