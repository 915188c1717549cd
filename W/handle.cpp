#include "W/handle.h"

#include "TK/ouch.h"

namespace W {

io_kind io_kind_of(HANDLE handle) {
    SetLastError(0); // a stale error must not turn an honest "unknown" into "none"
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        return io_kind::character;
    case FILE_TYPE_DISK:
        return io_kind::disk;
    case FILE_TYPE_PIPE:
        return io_kind::pipe;
    case FILE_TYPE_REMOTE:
        return io_kind::remote;
    case FILE_TYPE_UNKNOWN:
        // The call reports its own failure this way too; only a clean answer is "unknown".
        return GetLastError() == 0 ? io_kind::unknown : io_kind::none;
    default:
        return io_kind::none;
    }
}

static HANDLE usable_std_handle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || io_kind_of(h) == io_kind::none)
        return nullptr;
    return h;
}

HANDLE std_input_handle() {
    return usable_std_handle(STD_INPUT_HANDLE);
}
HANDLE std_output_handle() {
    return usable_std_handle(STD_OUTPUT_HANDLE);
}
HANDLE std_error_handle() {
    return usable_std_handle(STD_ERROR_HANDLE);
}

bool set_std_input_handle(HANDLE handle) {
    return SetStdHandle(STD_INPUT_HANDLE, handle) != 0;
}
bool set_std_output_handle(HANDLE handle) {
    return SetStdHandle(STD_OUTPUT_HANDLE, handle) != 0;
}

int read_handle(HANDLE handle, void* buffer, int n) {
    DWORD done = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(n), &done, nullptr))
        return -1;
    return static_cast<int>(done);
}

int write_handle(HANDLE handle, const void* buffer, int n) {
    DWORD done = 0;
    if (!WriteFile(handle, buffer, static_cast<DWORD>(n), &done, nullptr))
        return -1;
    return static_cast<int>(done);
}

bool close_handle(HANDLE handle) {
    return CloseHandle(handle) != 0;
}

bool wait_one(HANDLE handle, int timeout_ms) {
    DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    DWORD result = WaitForMultipleObjects(1, &handle, FALSE, timeout);
    if (result == WAIT_ABANDONED_0)
        TK::ouch(handle_site::source, handle_site::wait_abandoned);
    return result == WAIT_OBJECT_0;
}

bool wait_one_or_message(HANDLE handle) {
    // Wakes for any input already queued, also input that a peek (a COM wait loop during a call)
    // has already seen, and for messages sent from other threads.
    DWORD result =
        MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (result == WAIT_OBJECT_0)
        return true;
    if (result == WAIT_OBJECT_0 + 1)
        return false;
    TK::ouch(handle_site::source, handle_site::wait_failed);
}

bool message_waiting() {
    return MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
           WAIT_OBJECT_0;
}

} // namespace W
