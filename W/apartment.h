#pragma once

#include "TK/no_copy.h"

#include <windows.h>

namespace W {

// The calling thread's membership in a COM apartment: entered by enter, left once by reset or the
// destructor, on the same thread. Every successful CoInitializeEx counts, S_FALSE (the thread was
// already in an apartment of that kind) included, so that the thread's count stays balanced.
class apartment : TK::no_copy {
public:
    apartment() = default;
    apartment(apartment&& other) noexcept : entered_(other.entered_) { other.entered_ = false; }
    apartment& operator=(apartment&& other) noexcept;
    ~apartment() { reset(); }

    // CoInitializeEx(null, model) and its result; a failure leaves nothing to leave. While entered
    // it does nothing and answers S_FALSE: one holder raises the thread's count once.
    HRESULT enter(DWORD model);

    bool entered() const { return entered_; }

    // CoUninitialize, when entered.
    void reset();

private:
    bool entered_ = false;
};

// Tells COM not to catch what a call into this process's objects raises (IGlobalOptions,
// COMGLB_EXCEPTION_DONOT_HANDLE_ANY): a fault in an event callback then reaches the process's own
// crash handling instead of going back to the caller as an error. Needs an apartment; the result
// of the setting (S_OK, or why not).
HRESULT let_com_calls_fault();

} // namespace W
