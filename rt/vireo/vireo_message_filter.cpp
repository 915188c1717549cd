#include "rt/vireo/vireo_message_filter.h"

#include "W/com_ptr.h"

namespace {

vireo_message_filter the_filter;
// The apartment's thread is the only one that asks.
vireo_message_filter::retry_decision retries;

} // namespace

void vireo_message_filter::install() {
    W::com_ptr<IMessageFilter> previous;
    CoRegisterMessageFilter(&the_filter, previous.put());
}

DWORD vireo_message_filter::RetryRejectedCall(HTASK, DWORD elapsed_ms, DWORD reject) {
    // Under Wine (8.0) this is never asked: a server's "retry later" is logged as not implemented
    // and the call is carried out at once (PROTOCOL.md, section 5).
    return retries.next(GetTickCount64(), elapsed_ms, reject);
}

DWORD vireo_message_filter::retry_decision::next(ULONGLONG now_ms, DWORD elapsed_ms, DWORD reject) {
    // A server that rejected the call outright will not change its mind.
    if (reject != SERVERCALL_RETRYLATER)
        return ~DWORD{0};
    if (now_ms - last_refusal > 4 * retry_interval_ms)
        first_refusal = now_ms;
    last_refusal = now_ms;
    if (elapsed_ms >= retry_limit_ms || now_ms - first_refusal >= retry_limit_ms)
        return ~DWORD{0};
    return retry_interval_ms;
}
