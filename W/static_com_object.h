#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <objbase.h>

namespace W {

// The COM plumbing of an object with static storage (a class factory, a message filter): it
// lives as long as the process, so it keeps no count, and it answers the query for IUnknown and
// for its one interface, `Interface`, whose identifier is `iid`.
template <class Interface, const IID& iid>
class static_com_object : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (asked == IID_IUnknown || asked == iid) {
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

} // namespace W
