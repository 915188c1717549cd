// The smallest event sink a connection point accepts: a dispatch interface that answers one event
// interface and hands every call to a callback. Kept here so that the diagnostics depend on nothing
// but the system.
#pragma once
#include <functional>
#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ole2.h>

namespace CVCOM {

class event_sink final : public IDispatch {
public:
    using callback = std::function<void(DISPID, const DISPPARAMS&)>;

    // Created with one reference, which the creator releases.
    event_sink(const IID& events_iid, callback on_event);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override;

private:
    ~event_sink() = default;

    LONG refs_ = 1;
    IID events_iid_;
    callback on_event_;
};

} // namespace CVCOM
