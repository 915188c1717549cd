#include "rt/vireo/vireo_message_filter.h"

namespace {

vireo_message_filter the_filter;

// Retries of one call follow each other every retry_interval_ms; a longer pause starts a new
// call's count. The filter keeps its own clock besides COM's elapsed time. (Under Wine a call
// refused for 8 s still succeeded: Wine's COM does not apply this limit; whether it asks the
// filter at all was not established.)
ULONGLONG first_refusal = 0;
ULONGLONG last_refusal = 0;

} // namespace

void vireo_message_filter::install() {
    IMessageFilter* previous = nullptr;
    CoRegisterMessageFilter(&the_filter, &previous);
    if (previous != nullptr)
        previous->Release();
}

HRESULT vireo_message_filter::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMessageFilter) {
        *object = static_cast<IMessageFilter*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

DWORD vireo_message_filter::RetryRejectedCall(HTASK, DWORD elapsed_ms, DWORD reject) {
    // A server that rejected the call outright will not change its mind.
    if (reject != SERVERCALL_RETRYLATER)
        return ~DWORD{0};
    ULONGLONG now = GetTickCount64();
    if (now - last_refusal > 4 * retry_interval_ms)
        first_refusal = now;
    last_refusal = now;
    if (elapsed_ms >= retry_limit_ms || now - first_refusal >= retry_limit_ms)
        return ~DWORD{0};
    return retry_interval_ms;
}
