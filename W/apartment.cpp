/*
 * Pairs a successful CoInitializeEx with one CoUninitialize through a flag that moves between
 * holders, and sets COM's exception handling option for the process.
 */
#include "W/apartment.h"

#include <objbase.h>

namespace W {

apartment& apartment::operator=(apartment&& other) noexcept {
    if (this != &other) {
        // Leaves this holder's own apartment first: overwriting the flag would lose the
        // CoUninitialize it still owes.
        reset();
        entered_ = other.entered_;
        other.entered_ = false;
    }
    return *this;
}

HRESULT apartment::enter(DWORD model) {
    if (entered_)
        return S_FALSE;
    HRESULT hr = CoInitializeEx(nullptr, model);
    // RPC_E_CHANGED_MODE, for one, fails here and owes no CoUninitialize.
    entered_ = SUCCEEDED(hr);
    return hr;
}

void apartment::reset() {
    if (entered_) {
        entered_ = false;
        CoUninitialize();
    }
}

HRESULT let_com_calls_fault() {
    IGlobalOptions* options = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_GlobalOptions, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalOptions, reinterpret_cast<void**>(&options));
    if (hr != S_OK)
        return hr;
    hr = options->Set(COMGLB_EXCEPTION_HANDLING, COMGLB_EXCEPTION_DONOT_HANDLE_ANY);
    options->Release();
    return hr;
}

} // namespace W
