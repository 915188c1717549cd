// The DLL's entry points: the class factory of the data API class, and unloading.
#include "rt/vireo/vireo_api.h"
#include "sim/data_api.h"

namespace SIM {
namespace {

int created = 0; // "api create" counts per process

// Static: it lives as long as the DLL, so its count is not kept (LockServer is).
class factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        settings config = read_settings();
        remember_log_path(config.log_path);
        scenario script;
        std::string error = config.error.empty() ? "" : "settings error: " + config.error;
        if (error.empty()) {
            try {
                script = parse_scenario(config.script);
            } catch (const scenario_error& e) {
                error = "scenario error: " + e.text();
            }
        }
        if (error.empty() && !config.inside.empty()) {
            generated_inside& g = script.generated;
            try {
                parse_call(config.inside, g.on, g.nth);
                g.active = true;
                g.burst = config.burst;
            } catch (const scenario_error& e) {
                error = "settings error: CV_SIM_INSIDE: " + e.message;
            }
        }
        if (!error.empty()) {
            call_log(config.log_path).write(error);
            return E_INVALIDARG;
        }
        int nth = ++created;
        HRESULT hr = scripted_failure(script, {object_kind::api, call_create}, nth);
        if (hr != S_OK) {
            call_log(config.log_path).write("api create", hr);
            return hr;
        }
        auto* api = new data_api(config, std::move(script));
        api->shared().log().write("api create");
        api->shared().after({object_kind::api, call_create}, nth, {});
        hr = api->QueryInterface(iid, object);
        api->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            InterlockedIncrement(&server_locks);
        } else {
            InterlockedDecrement(&server_locks);
        }
        return S_OK;
    }
};

factory the_factory;

} // namespace
} // namespace SIM

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != vireo::clsid_data_api) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return SIM::the_factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    if (SIM::live_objects != 0 || SIM::server_locks != 0) {
        return S_FALSE;
    }
    SIM::unload_query();
    return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // reserved is null when the DLL is freed, not when the process ends.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        SIM::write_to_last_log("dll unload");
    }
    return TRUE;
}
