#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace W {

using thread_routine = DWORD(WINAPI*)(void* argument);

// Default security and stack; the identifier goes to `thread_id` when given. Null on failure.
HANDLE create_thread(thread_routine routine, void* argument, bool start_suspended,
                     DWORD* thread_id = nullptr);

// Appends the identifiers of the process's threads in snapshot order. False, with the last error
// preserved, when the snapshot cannot be taken or walked.
bool process_thread_ids(DWORD process_id, std::vector<std::uint32_t>& ids);

bool suspend_thread(HANDLE thread);

// Suspends every thread of this process except the caller (and `spared`, when not 0), once each,
// for good: only the way out of the process uses it. Allocates nothing.
void suspend_other_threads(DWORD spared = 0);

// Null means the current process.
void terminate_process(HANDLE process, UINT exit_code);

} // namespace W
