/*
 * Wraps one event source handle for reporting, and computes where an overlong string can be cut.
 */
#include "W/eventlog.h"

namespace W {

event_log::event_log(const wchar_t* source) : handle_(RegisterEventSourceW(nullptr, source)) {}

event_log::~event_log() {
    if (handle_)
        DeregisterEventSource(handle_);
}

bool event_log::report(WORD type, WORD category, DWORD event_id, WORD count,
                       const wchar_t** strings) {
    return ReportEventW(handle_, type, category, event_id, nullptr, count, 0, strings, nullptr) !=
           0;
}

int event_string_length(const wchar_t* text, int length) {
    if (length <= event_string_limit)
        return length;
    // The last unit that would be kept: if it is a high surrogate, 31838 units remain instead of
    // 31839.
    wchar_t last = text[event_string_limit - 1];
    return last >= 0xD800 && last <= 0xDBFF ? event_string_limit - 1 : event_string_limit;
}

} // namespace W
