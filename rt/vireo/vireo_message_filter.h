#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <objbase.h>

#include "W/static_com_object.h"

// The message filter of feedsrv's apartment. A desktop server that shows a modal window refuses
// incoming calls for a while ("retry later"); COM's default fails such a call at once. This one
// retries it every retry_interval_ms for up to retry_limit_ms, then lets it fail
// (RPC_E_CALL_REJECTED), so that the provider reports the call's state message. Calls coming in
// are always handled and waiting behaves as by default.
class vireo_message_filter final : public W::static_com_object<IMessageFilter, IID_IMessageFilter> {
public:
    static constexpr DWORD retry_interval_ms = 100;
    static constexpr DWORD retry_limit_ms = 5000;

    // What RetryRejectedCall answers, given the clock (`now_ms`) and COM's arguments: the
    // milliseconds to wait before the next try, or ~0 to let the call fail. Retries of one call
    // follow each other every retry_interval_ms; a longer pause starts a new call's count, so the
    // limit holds also where COM's elapsed time does not grow.
    class retry_decision {
    public:
        DWORD next(ULONGLONG now_ms, DWORD elapsed_ms, DWORD reject);

    private:
        ULONGLONG first_refusal = 0;
        ULONGLONG last_refusal = 0;
    };

    // Registers the filter on the calling thread's apartment (it is static: no count is kept).
    static void install();

    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        return SERVERCALL_ISHANDLED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed_ms, DWORD reject) override;
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
        return PENDINGMSG_WAITDEFPROCESS;
    }
};
