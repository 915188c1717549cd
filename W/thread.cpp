/*
 * Creates, lists, suspends and ends threads and processes through Win32. Both thread walks filter
 * by owner themselves, because a Toolhelp thread snapshot covers the whole system whatever process
 * identifier it is given. Listing reports failure through the last error, while suspending the
 * others is best effort and returns nothing.
 */
#include "W/thread.h"

#include <tlhelp32.h>

namespace W {

HANDLE create_thread(thread_routine routine, void* argument, bool start_suspended,
                     DWORD* thread_id) {
    DWORD ignored;
    return CreateThread(nullptr, 0, routine, argument, start_suspended ? CREATE_SUSPENDED : 0,
                        thread_id ? thread_id : &ignored);
}

bool process_thread_ids(DWORD process_id, std::vector<std::uint32_t>& ids) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == process_id)
            ids.push_back(entry.th32ThreadID);
    // Read before CloseHandle, which may overwrite it. A walk that reached its end leaves
    // ERROR_NO_MORE_FILES; after another error, `ids` keeps what was appended so far.
    DWORD error = GetLastError();
    CloseHandle(snapshot);
    if (error == ERROR_NO_MORE_FILES)
        return true;
    SetLastError(error);
    return false;
}

bool suspend_thread(HANDLE thread) {
    // SuspendThread returns the previous suspend count, so 0 is a success.
    return SuspendThread(thread) != static_cast<DWORD>(-1);
}

void suspend_other_threads(DWORD spared) {
    DWORD process = GetCurrentProcessId();
    DWORD self = GetCurrentThreadId();
    // Suspended while walking, not collected first: the way out must not need the heap.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        DWORD id = entry.th32ThreadID;
        // Suspending the caller would stop this walk halfway. The default `spared` of 0 matches no
        // real thread.
        if (entry.th32OwnerProcessID != process || id == self || id == spared)
            continue;
        // A thread that ended since the snapshot cannot be opened; nothing to stop then.
        if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id)) {
            suspend_thread(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

void terminate_process(HANDLE process, UINT exit_code) {
    TerminateProcess(process ? process : GetCurrentProcess(), exit_code);
}

} // namespace W
