#include "W/apartment.h"

#include <objbase.h>

namespace W {

apartment& apartment::operator=(apartment&& other) noexcept {
    if (this != &other) {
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
    entered_ = SUCCEEDED(hr);
    return hr;
}

void apartment::reset() {
    if (entered_) {
        entered_ = false;
        CoUninitialize();
    }
}

} // namespace W
