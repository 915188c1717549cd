#pragma once

#include <windows.h>

namespace W {

// Answers as an __except filter does: EXCEPTION_EXECUTE_HANDLER, EXCEPTION_CONTINUE_SEARCH or
// EXCEPTION_CONTINUE_EXECUTION.
using exception_filter = LONG (*)(void* filter_argument, EXCEPTION_POINTERS* pointers);

// Calls body(argument) inside a structured-exception frame of its own: `filter` sees, on the
// faulting thread and before anything unwinds, each exception raised inside that no inner frame
// took. EXCEPTION_EXECUTE_HANDLER unwinds the stack back to this call, which then returns false;
// true when the body returned. That unwind skips the C++ destructors of the frames in between
// (this compiler's unwinder leaves exceptions other than its own alone): meant for a way out that
// ends the process, or for code that owns nothing across the fault.
bool try_except(void (*body)(void*), void* argument, exception_filter filter,
                void* filter_argument);

#ifndef _WIN64
// The head of the thread's chain of exception registrations on x86: the first word of the
// thread's information block.
void* exception_chain();
void set_exception_chain(void* head);
#endif

} // namespace W
