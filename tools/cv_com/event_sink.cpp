/*
 * Implements a reference-counted dispatch object that turns a COM server's event calls into calls
 * of one callback. The server obtains the interface through QueryInterface and delivers through
 * Invoke, which passes on the event's identifier and arguments. No type information or name lookup
 * is offered, so a caller must already know the identifiers.
 */
#include "tools/cv_com/event_sink.h"

#include <utility>

namespace CVCOM {

event_sink::event_sink(const IID& events_iid, callback on_event)
    : events_iid_(events_iid), on_event_(std::move(on_event)) {}

HRESULT STDMETHODCALLTYPE event_sink::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // The event interface is answered with the plain IDispatch pointer, because its events arrive
    // through Invoke.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == events_iid_) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE event_sink::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG STDMETHODCALLTYPE event_sink::Release() {
    // The count is kept in a local because refs_ no longer exists after the delete.
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE event_sink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE event_sink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE event_sink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE event_sink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                             VARIANT*, EXCEPINFO*, UINT*) {
    if (params == nullptr) {
        return E_INVALIDARG;
    }
    // The server must not see an exception of ours.
    try {
        on_event_(id, *params);
    } catch (...) {
        return E_UNEXPECTED;
    }
    return S_OK;
}

} // namespace CVCOM
