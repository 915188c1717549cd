// In-process server for tests/tools/cv_com/fake_api.h. The status events are fired from a posted
// window message, so they arrive only while the client dispatches messages, as the real API's do.
#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>

#include "rt/vireo/vireo_api.h"
#include "tests/tools/cv_com/fake_api.h"

// The linker places this symbol at the start of the module, so its address is the DLL's own
// HINSTANCE. That spares a DllMain that would only save the handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

using namespace CVCOM_TEST;

// The status travels in wParam. Numbers from WM_APP up are left to applications, so no system
// message can be mistaken for this one.
constexpr UINT fire_status = WM_APP + 1;

// The interface the client calls by slot: IDispatch's seven, then Initialize in slot 7.
struct fake_api_interface : IDispatch {
    // The return value tells whether the call itself worked and `*result` carries the API's own
    // code, so a client has to look at both.
    virtual HRESULT STDMETHODCALLTYPE Initialize(LONG* result) = 0;
};

// One object plays the API, its connection point container and the single connection point. Advise
// stores the client's sink, Initialize posts the statuses to a hidden window, and window_proc
// hands each one to fire, which calls the sink. A client therefore has to advise before it
// dispatches the posted messages, or they are dropped.
class fake_api final : public fake_api_interface,
                       public IConnectionPointContainer,
                       public IConnectionPoint {
public:
    explicit fake_api(fake_behaviour behaviour) : behaviour_(behaviour) {}

    // Each cast picks one base, because the three bases have separate vtables. IID_IUnknown gives
    // the same pointer each time, as COM's identity rule asks. With fake_no_events the container
    // is refused here, so the client never gets as far as FindConnectionPoint.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == vireo::iid_data_api) {
            *object = static_cast<fake_api_interface*>(this);
        } else if (iid == IID_IConnectionPointContainer && behaviour_ != fake_no_events) {
            *object = static_cast<IConnectionPointContainer*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The count is a plain integer with no interlocking, so the object has to be used from one
    // thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ no longer exists after `delete this`.
        ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // The two failing behaviours return before a window exists, so no status can follow them. A
    // failed call leaves `*result` untouched.
    HRESULT STDMETHODCALLTYPE Initialize(LONG* result) override {
        if (behaviour_ == fake_initialize_fails) {
            return fake_error;
        }
        if (behaviour_ == fake_initialize_result) {
            *result = fake_result;
            return S_OK;
        }
        *result = 0;
        // A message-only window is never shown and belongs to the calling thread, so its posted
        // messages wait for that thread's message loop.
        window_ = CreateWindowExW(0, window_class(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance(), nullptr);
        // Messages sent during CreateWindowExW arrive before this pointer is set; window_proc sees
        // null and leaves them to the default handler.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (behaviour_ == fake_connects) {
            // Posted messages keep their order, so status 0 arrives before status 1, and both come
            // after Initialize has returned.
            PostMessageW(window_, fire_status, 0, 0);
            PostMessageW(window_, fire_status, 1, 0);
        } else {
            PostMessageW(window_, fire_status, 4, 0);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        *point = nullptr;
        if (iid != vireo::iid_data_api_events) {
            return CONNECT_E_NOCONNECTION;
        }
        *point = this;
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        *iid = vireo::iid_data_api_events;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** c) override {
        *c = this;
        AddRef();
        return S_OK;
    }
    // Holds one sink at a time. The QueryInterface call stores a counted reference in sink_, which
    // Unadvise or the destructor gives back.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (sink_ != nullptr) {
            return CONNECT_E_ADVISELIMIT;
        }
        // Like a real server: insist on the event interface, not just any IDispatch.
        if (sink->QueryInterface(vireo::iid_data_api_events, reinterpret_cast<void**>(&sink_)) !=
            S_OK) {
            return CONNECT_E_CANNOTCONNECT;
        }
        *cookie = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        // 1 is the one cookie Advise hands out, and it is valid only while a sink is held.
        if (cookie != 1 || sink_ == nullptr) {
            return CONNECT_E_NOCONNECTION;
        }
        sink_->Release();
        sink_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    ~fake_api() {
        if (window_) {
            // The window goes before the object's memory does, so a status still queued cannot
            // reach window_proc with a dangling pointer. DestroyWindow works only on the thread
            // that created the window, so the last Release belongs there too.
            DestroyWindow(window_);
        }
        if (sink_) {
            sink_->Release();
        }
    }

    static HINSTANCE instance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

    static const wchar_t* window_class() {
        // The static initializer registers the class on the first call only; later objects reuse
        // the name.
        static const wchar_t* name = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = window_proc;
            wc.hInstance = instance();
            wc.lpszClassName = L"cv_com_fake_api";
            RegisterClassW(&wc);
            return wc.lpszClassName;
        }();
        return name;
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<fake_api*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (msg != fire_status || self == nullptr) {
            return DefWindowProcW(window, msg, wp, lp);
        }
        self->fire(static_cast<LONG>(wp));
        return 0;
    }

    void fire(LONG status) {
        // The client may have unadvised while a status was still queued; that status is dropped.
        if (sink_ == nullptr) {
            return;
        }
        VARIANT arg;
        VariantInit(&arg);
        V_VT(&arg) = VT_I4;
        V_I4(&arg) = status;
        // One positional argument and no named ones.
        DISPPARAMS params{&arg, nullptr, 1, 0};
        sink_->Invoke(vireo::dispid_on_status_changed, IID_NULL, 0, DISPATCH_METHOD, &params,
                      nullptr, nullptr, nullptr);
    }

    // Starts at 1 for the creator, which CreateInstance gives up once QueryInterface has taken the
    // client's reference.
    ULONG refs_ = 1;
    fake_behaviour behaviour_;
    HWND window_ = nullptr;
    IDispatch* sink_ = nullptr;
};

// One static factory per behaviour: it lives as long as the DLL, which never unloads, so it needs
// no reference count.
class factory final : public IClassFactory {
public:
    explicit factory(fake_behaviour behaviour) : behaviour_(behaviour) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed non-zero values, since nothing is counted and the factory is never deleted.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* api = new fake_api(behaviour_);
        // On success the count goes 1, 2 and back to 1, owned by the client. For an unknown
        // interface it goes from 1 to 0, so Release deletes the object and `*object` stays null.
        HRESULT hr = api->QueryInterface(iid, object);
        api->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    fake_behaviour behaviour_;
};

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    *object = nullptr;
    // The order has to match fake_behaviour, because the loop below uses one index for both this
    // array and fake_api_clsids.
    static factory factories[fake_behaviour_count] = {
        factory(fake_connects),          factory(fake_stays_offline),
        factory(fake_initialize_result), factory(fake_initialize_fails),
        factory(fake_no_events),
    };
    for (int b = 0; b < fake_behaviour_count; ++b) {
        if (clsid == fake_api_clsids[b]) {
            return factories[b].QueryInterface(iid, object);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Stays loaded: the tests create and drop objects many times in one process.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}
