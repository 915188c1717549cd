#pragma once

#include "TK/no_copy.h"

#include <windows.h>

namespace W {

// An event source registered on the local computer for the duration of one report.
class event_log : TK::no_copy {
public:
    explicit event_log(const wchar_t* source);
    ~event_log();

    bool registered() const { return handle_ != nullptr; }

    // No user identifier, no raw data; true when the system took the event.
    bool report(WORD type, WORD category, DWORD event_id, WORD count, const wchar_t** strings);

private:
    HANDLE handle_;
};

} // namespace W
