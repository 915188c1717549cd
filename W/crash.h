#pragma once

#include <windows.h>

namespace W {

// Error mode without system dialogs, the abort-signal report, the top-level exception filter and
// the report of uncaught C++ exceptions. Called once at start, after the ouch hook is installed.
void install_crash_handling();

// The filter of guarded regions and of the top-level filter. A stack overflow only records its
// address and answers EXCEPTION_EXECUTE_HANDLER; anything else is reported and ends the process.
LONG crash_filter(const wchar_t* context, EXCEPTION_POINTERS* pointers);

// The filter of a guarded region's frame, which sees only what no inner handler took. A C++
// exception goes back to its throw, which then calls std::terminate: that report names the
// region and the type, and the throw site is still on the stack. Anything else: crash_filter.
LONG guarded_filter(const wchar_t* context, EXCEPTION_POINTERS* pointers);

// The report of a stack overflow, made once the overflowing stack has been unwound.
[[noreturn]] void report_stack_overflow(const wchar_t* context);

} // namespace W
