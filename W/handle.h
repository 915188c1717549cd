#pragma once

#include "W/owned.h"

#include <windows.h>

namespace W {

// A kernel handle: null and INVALID_HANDLE_VALUE both mean none, as the system's creating calls
// answer one or the other for a failure. A failing close is ignored: nothing could be done.
struct handle_traits {
    using type = HANDLE;
    static HANDLE none() { return nullptr; }
    static bool holds(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { CloseHandle(h); }
};
using owned_handle = owned<handle_traits>;

// What GetFileType says about a handle; 0 means no usable handle.
enum class io_kind { none = 0, character = 1, disk = 2, pipe = 3, remote = 4, unknown = 5 };

io_kind io_kind_of(HANDLE handle);

// The standard handles; null when missing or not usable (io_kind none).
HANDLE std_input_handle();
HANDLE std_output_handle();
HANDLE std_error_handle();

bool set_std_input_handle(HANDLE handle);
bool set_std_output_handle(HANDLE handle);

// One synchronous ReadFile / WriteFile; bytes transferred or -1 when the call failed.
int read_handle(HANDLE handle, void* buffer, int n);
int write_handle(HANDLE handle, const void* buffer, int n);

bool close_handle(HANDLE handle);

// True when `handle` is signalled within `timeout_ms` (negative: no limit); false on time-out.
bool wait_one(HANDLE handle, int timeout_ms);

// Waits without limit for `handle` or for input in the thread's message queue (posted or sent,
// new or already seen by a peek); true for the handle, false for input.
bool wait_one_or_message(HANDLE handle);

// True when the thread's message queue holds input (as wait_one_or_message counts it); no wait.
bool message_waiting();

// Where waits report a broken invariant: "OUCH at W/handle:<site>". Hosts match these texts byte
// for byte, so the numbers are fixed names, not line numbers.
namespace handle_site {
inline constexpr const wchar_t* source = L"W/handle";
enum : int { wait_abandoned = 26, wait_failed = 61 };
} // namespace handle_site

} // namespace W
