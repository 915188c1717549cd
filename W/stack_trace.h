#pragma once

#include "W/report_text.h"
#include "W/sync.h"

#include <windows.h>

#include <cstdint>

namespace W {

// Serialises crash reports and every use of the debug-help library. A crash report takes it and
// never gives it back; the process ends first.
extern critical_section crash_lock;

// Initialises the symbol handler for `process` and loads every module's symbols. 0, or the system
// error of a failed initialisation (the caller releases the handler only after success).
DWORD load_symbols(HANDLE process);

// "Stack trace:\n" and one line per frame of the calling thread (crash_lock held meanwhile). The
// heading comes before anything of the debug-help library runs: a report that fails in there
// still says what it was about to show.
void append_stack_trace(report_text& text);

// One line "0x<address> module!symbol + offset\n" per frame, at most 256, then "...\n".
void walk_stack(report_text& text, const CONTEXT* context, HANDLE process, HANDLE thread);

// "module!symbol + offset", either name "<unknown>" when the lookup fails. A return address is
// looked up one byte before itself: a call to a function that does not return can be the last
// instruction of its caller, and its return address then lies past the caller's end.
void describe_address(report_text& text, HANDLE process, std::uint64_t address,
                      bool return_address = false);

// Fills `context` (zeroed first) with the calling function's own context. On x86 the system's
// RtlCaptureContext reads its caller's frame and so describes the caller's caller: there it is
// called one level down, from a function with a frame of its own (the x86 build keeps frame
// pointers).
#ifdef _WIN64
[[gnu::always_inline]] inline void capture_own_context(CONTEXT* context) {
    ZeroMemory(context, sizeof *context);
    RtlCaptureContext(context);
}
#else
[[gnu::noinline]] void capture_own_context(CONTEXT* context);
#endif

// A code address as the debug-help library takes it (a 32-bit one sign-extended).
std::uint64_t debug_address(std::uintptr_t address);

// "0x" + exactly eight lower-case hex digits.
void append_hex8(report_text& text, std::uint32_t value);

// "0x" + a code address in full: eight hex digits on x86, sixteen on x64.
void append_address(report_text& text, std::uintptr_t address);

} // namespace W
