#include "sim/message_filter.h"

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <objbase.h>

#include "W/com_ptr.h"
#include "W/static_com_object.h"

namespace SIM {
namespace {

ULONGLONG refuse_until = 0; // GetTickCount64; apartment thread only

class filter final : public W::static_com_object<IMessageFilter, IID_IMessageFilter> {
public:
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        return GetTickCount64() < refuse_until ? SERVERCALL_RETRYLATER : SERVERCALL_ISHANDLED;
    }
    // The server's own calls are its events: a client that refuses them loses them.
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return ~0u; }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
        return PENDINGMSG_WAITDEFPROCESS;
    }
};

filter the_filter;

bool hits(const server_fault& f, target t, int nth) {
    return f.active && f.on == t && matches(f.nth, nth);
}

} // namespace

void install_message_filter() {
    W::com_ptr<IMessageFilter> previous;
    CoRegisterMessageFilter(&the_filter, previous.put());
}

void apply_faults(const scenario& script, target t, int nth) {
    if (hits(script.exit_in, t, nth)) {
        // A crash as the client meets it: no reply, no release, no clean-up.
        TerminateProcess(GetCurrentProcess(), 9);
    }
    if (hits(script.hang_in, t, nth)) {
        Sleep(script.hang_in.ms);
    }
    if (hits(script.refuse_after, t, nth)) {
        refuse_until = GetTickCount64() + script.refuse_after.ms;
    }
}

} // namespace SIM
