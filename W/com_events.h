#pragma once

#include "TK/no_copy.h"
#include "W/com_ptr.h"
#include "W/com_variant.h"

#include <windows.h>

#include <ocidl.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace W {

// Receives every event call of one event interface: argv is the call's rgvarg array, so the
// arguments stand in reverse order of declaration. Whatever it writes to result goes back to
// the caller, when the caller asked for a result.
using event_callback =
    std::function<void(std::int32_t dispid, std::int32_t argc, variant* argv, variant& result)>;

// Owns one attachment of a sink to a connection point. It must be disconnected before it is
// destroyed; the connection point holds the sink's only reference, so the sink (and with it the
// callback) goes when the point lets it go.
class event_link : TK::no_copy {
public:
    event_link() = default;
    event_link& operator=(event_link&& other) noexcept;
    ~event_link();

    // Unadvise (its result ignored) and let the point go; the link must be connected.
    void disconnect();

    bool connected() const { return static_cast<bool>(point_); }

private:
    friend event_link connect_events(IUnknown*, const IID&, event_callback, const wchar_t*);
    event_link(com_ptr<IConnectionPoint> point, DWORD cookie)
        : point_(std::move(point)), cookie_(cookie) {}

    com_ptr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

// Attaches a new sink calling `callback` to the connection point of `source` for the event
// interface `iid`. A failing call throws com_error with its result; nothing stays attached.
// With a `region`, the whole of every Invoke (the checks of the call and the callback) runs in
// that guarded region: whatever fails in there is reported with its own site and ends the
// process, instead of going back to COM's stub, which would hand it to the server as an error
// (or unwind through frames that are not the callback's).
event_link connect_events(IUnknown* source, const IID& iid, event_callback callback,
                          const wchar_t* region = nullptr);

// Where an event link reports misuse: "OUCH at W/com:<site>". Hosts match these texts byte for
// byte, so the numbers are fixed names, not line numbers.
namespace com_site {
inline constexpr const wchar_t* source = L"W/com";
enum : int { disconnected_twice = 1137, destroyed_while_connected = 1160 };
} // namespace com_site

} // namespace W
