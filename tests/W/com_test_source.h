#pragma once

// A small event source for the sink tests: one COM object that is both the connection-point
// container and its single connection point, and that fires events at its sinks the way a COM
// server does (IDispatch::Invoke on what Advise received, asked for as the event interface).

#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <map>

namespace test {

class event_source final : public IConnectionPointContainer, public IConnectionPoint {
public:
    // Sources alive right now, to check that every test lets go of what it made.
    static inline int live = 0;

    explicit event_source(const IID& events) : events_(events) { ++live; }
    ~event_source() { --live; }

    // What Advise answers before it connects anything (to test failing connections).
    HRESULT advise_result = S_OK;
    // False makes the object deny being a container.
    bool is_container = true;

    std::size_t sink_count() const { return sinks_.size(); }

    // The sink of the first live connection (borrowed), or null.
    IDispatch* sink() const { return sinks_.empty() ? nullptr : sinks_.begin()->second; }

    // Calls Invoke on the first sink.
    HRESULT fire(DISPID dispid, WORD flags, DISPPARAMS& params, VARIANT* result = nullptr,
                 EXCEPINFO* error = nullptr, const IID& riid = IID_NULL) {
        return sink()->Invoke(dispid, riid, LOCALE_USER_DEFAULT, flags, &params, result, error,
                              nullptr);
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || (riid == IID_IConnectionPointContainer && is_container))
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_IConnectionPoint)
            *out = static_cast<IConnectionPoint*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG count = --count_;
        if (count == 0)
            delete this;
        return count;
    }

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        if (riid != events_) {
            *out = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        AddRef();
        *out = this;
        return S_OK;
    }

    // IConnectionPoint
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* out) override {
        *out = events_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** out) override {
        AddRef();
        *out = this;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        *cookie = 0;
        if (advise_result != S_OK)
            return advise_result;
        IDispatch* events = nullptr;
        if (sink->QueryInterface(events_, reinterpret_cast<void**>(&events)) != S_OK)
            return CONNECT_E_CANNOTCONNECT;
        *cookie = ++last_cookie_;
        sinks_[*cookie] = events;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        auto found = sinks_.find(cookie);
        if (found == sinks_.end())
            return CONNECT_E_NOCONNECTION;
        IDispatch* events = found->second;
        sinks_.erase(found);
        events->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    IID events_;
    ULONG count_ = 1; // the creator's reference
    DWORD last_cookie_ = 0;
    std::map<DWORD, IDispatch*> sinks_;
};

} // namespace test
