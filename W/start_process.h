#pragma once

// CreateProcessW for the programs that start children under Wine: the host library, the benchmark
// host and the tests.

#include <windows.h>

namespace W {

// CreateProcessW with the same arguments. Wine now and then loses a new process before its first
// instruction and reports that as an internal error; nothing of the child ran, so it is started
// once more.
template <class... Args>
BOOL start_process(Args... args) {
    for (int attempt = 0;; ++attempt) {
        if (CreateProcessW(args...))
            return TRUE;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 1)
            return FALSE;
    }
}

} // namespace W
