#pragma once

namespace W {

// Exit codes of the fatal path; a normal end returns 0.
constexpr unsigned fatal_exit_code = 4711;
constexpr unsigned message_box_failed_exit_code = 4712;

// Event-log source of fatal reports; no event-log entry while it is null. Set once at start.
extern const wchar_t* process_name;

// The ouch hook of the process: "OUCH at file:line" with a stack trace.
[[noreturn]] void report_ouch(const wchar_t* file, int line);

// message, an empty line, then the calling thread's stack trace.
[[noreturn]] void fatal_error_with_trace(const wchar_t* message);

// Reports `message` to the event log, then to standard error (UTF-8) or, when there is none, in a
// "Fatal Error" message box; suspends every other thread and ends the process with 4711.
[[noreturn]] void fatal_error(const wchar_t* message);

} // namespace W
