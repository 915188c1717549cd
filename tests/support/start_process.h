#pragma once

// CreateProcessW for tests that start children under Wine.

#include <windows.h>

namespace cv_test {

// Wine now and then loses a new process before its first instruction and reports that as an
// internal error. Nothing of the child ran, so starting it once more is safe.
template <class... Args>
BOOL start_process(Args... args) {
    for (int attempt = 0;; ++attempt) {
        if (CreateProcessW(args...))
            return TRUE;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 1)
            return FALSE;
    }
}

} // namespace cv_test
