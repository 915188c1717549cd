// The connection point of one simulated object: sinks attach with Advise, and events reach every
// attached sink through IDispatch::Invoke.
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ocidl.h>

#include <utility>
#include <vector>

#include "W/com_ptr.h"
#include "sim/scenario.h"

namespace SIM {

class session;

class connection_point final : public IConnectionPoint {
public:
    // owner: the object whose reference count the point shares; container: its container face.
    connection_point(IUnknown* owner, IConnectionPointContainer* container, const IID& iid,
                     session& s, object_kind kind);
    connection_point(const connection_point&) = delete;
    connection_point& operator=(const connection_point&) = delete;
    ~connection_point();

    // The container's FindConnectionPoint, counted and logged as "<object> find".
    HRESULT find(REFIID iid, IConnectionPoint** point);

    // Calls every attached sink with rgvarg (reverse order); false when none is attached.
    // failure: the first result other than S_OK, or S_OK.
    bool invoke(DISPID dispid, VARIANT* rgvarg, UINT count, HRESULT& failure);
    size_t attached() const { return sinks_.size(); }
    void append_sinks(std::vector<IDispatch*>& out) const;
    // Calls each of `sinks`, holding each while it is called (it may detach meanwhile).
    static void invoke_each(IDispatch* const* sinks, size_t n, DISPID dispid, VARIANT* rgvarg,
                            UINT count, HRESULT& failure);

    // A cheap call into every attached sink of every point, for a server in its own process to
    // learn that its client is gone when no event has told it (see client_is_gone).
    static void ping_all();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** c) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    IUnknown* owner_;
    IConnectionPointContainer* container_;
    IID iid_;
    session& session_;
    object_kind kind_;
    std::vector<std::pair<DWORD, W::com_ptr<IDispatch>>> sinks_;
    DWORD next_cookie_ = 1;
};

} // namespace SIM
