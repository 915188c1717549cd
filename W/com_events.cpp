#include "W/com_events.h"

#include "TK/ouch.h"
#include "W/com_dispatch.h"
#include "W/com_error.h"
#include "W/guard.h"

#include <utility>

namespace W {
namespace {

// The sink: a dispatch object that answers for one event interface and hands every call to its
// callback. Connection points ask for the event interface, never for IDispatch itself.
class event_connection : public i_dispatch_impl<event_connection>, public i_dispatch_glue {
public:
    event_connection(const IID& iid, event_callback callback, const wchar_t* region)
        : iid_(iid), callback_(std::move(callback)), region_(region) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID locale, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                     UINT* argument_error) override {
        if (!region_)
            return i_dispatch_impl::Invoke(dispid, riid, locale, flags, params, result, error,
                                           argument_error);
        HRESULT hr = E_UNEXPECTED;
        guarded(region_, [&] { hr = dispatch(dispid, riid, flags, params, result, error); });
        return hr;
    }

    const IID* interface_id() const override { return &iid_; }
    DISPID dispid_of(const wchar_t*) override { return DISPID_UNKNOWN; }
    void invoke(DISPID dispid, std::int32_t argc, variant* argv, variant& result) override {
        callback_(dispid, argc, argv, result);
    }

private:
    IID iid_;
    event_callback callback_;
    const wchar_t* region_;
};

// A fresh ISupportErrorInfo per query, holding its sink alive; every other interface is the
// sink's, so the tear-off shares the sink's identity.
class i_support_error_info_impl : public ISupportErrorInfo, public i_impl_glue {
public:
    explicit i_support_error_info_impl(event_connection* owner)
        : owner_(owner), iid_(*owner->interface_id()) {
        owner_->AddRef();
    }
    ~i_support_error_info_impl() override { owner_->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_ISupportErrorInfo) {
            AddRef();
            *out = static_cast<ISupportErrorInfo*>(this);
            return S_OK;
        }
        return owner_->QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == iid_ ? S_OK : S_FALSE;
    }

private:
    event_connection* owner_;
    IID iid_;
};

HRESULT event_connection::QueryInterface(REFIID riid, void** out) {
    if (riid == iid_ || riid == IID_IUnknown || riid == *interface_id()) {
        AddRef();
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    if (riid == IID_ISupportErrorInfo) {
        auto* tear_off = new i_support_error_info_impl(this);
        tear_off->AddRef();
        *out = static_cast<ISupportErrorInfo*>(tear_off);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

} // namespace

event_link& event_link::operator=(event_link&& other) noexcept {
    if (this != &other) {
        // Letting a point go without Unadvise would leave the old sink attached and still
        // calling its callback; a connected link is detached properly first.
        if (point_)
            disconnect();
        point_ = std::move(other.point_);
        cookie_ = other.cookie_;
    }
    return *this;
}

event_link::~event_link() {
    if (point_)
        TK::ouch(com_site::source, com_site::destroyed_while_connected);
}

void event_link::disconnect() {
    if (!point_)
        TK::ouch(com_site::source, com_site::disconnected_twice);
    point_->Unadvise(cookie_);
    point_.reset();
}

event_link connect_events(IUnknown* source, const IID& iid, event_callback callback,
                          const wchar_t* region) {
    com_ptr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (hr != S_OK)
        throw_com_error(hr);
    com_ptr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(iid, point.put());
    container.reset();
    if (hr != S_OK)
        throw_com_error(hr);
    event_connection* made = new event_connection(iid, std::move(callback), region);
    made->AddRef();
    com_ptr<IDispatch> sink(made);
    DWORD cookie = 0;
    hr = point->Advise(sink.get(), &cookie);
    if (hr != S_OK) {
        point.reset();
        throw_com_error(hr); // the sink goes with its only reference
    }
    sink.reset(); // from here on the connection point holds the sink's only reference
    return event_link(std::move(point), cookie);
}

} // namespace W
