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

// The longest insertion string the event log takes: a longer one is refused, report and all.
constexpr int event_string_limit = 31839;

// How much of a text of `length` units an event can carry: all of it up to the limit, else the
// limit, less one unit where the cut would split a surrogate pair.
int event_string_length(const wchar_t* text, int length);

} // namespace W
