#pragma once

#include "W/report_text.h"

namespace W {

// Exit codes of the fatal path; a normal end returns 0.
constexpr unsigned fatal_exit_code = 4711;
// Also the end of a report that failed itself (a fault while the report was being made).
constexpr unsigned message_box_failed_exit_code = 4712;

// Event-log source of fatal reports; no event-log entry while it is null. Set once at start.
extern const wchar_t* process_name;

// The ouch hook of the process: "OUCH at file:line" with a stack trace.
[[noreturn]] void report_ouch(const wchar_t* file, int line);

// message, an empty line, then the calling thread's stack trace.
[[noreturn]] void fatal_error_with_trace(const wchar_t* message);

// Reports `message` to the event log, then to standard error (UTF-8) or, when there is none or
// it is broken, in a "Fatal Error" message box; suspends every other thread and ends the process
// with 4711.
[[noreturn]] void fatal_error(const wchar_t* message);

// The process makes one report, in static storage (the heap may be what broke). The first
// thread to begin one owns it; another thread that begins one waits there for good, until the
// owner suspends it. Beginning a report again on the owner's thread (or on a thread working for
// it) means that the report itself failed: the process ends at once with what the text holds so
// far, written to standard error and the event log, and exit code 4712. A report never starts
// over, so a fault inside it cannot recurse.
report_text& begin_report();

// The fatal path (as fatal_error) for the text of the report begun on this thread.
[[noreturn]] void deliver_report();

} // namespace W
