// The DLL's entry points: the class factory of the data API class, and unloading.
#include "rt/vireo/vireo_api.h"
#include "sim/call_log.h"
#include "sim/factory.h"
#include "sim/session.h"
#include "sim/settings.h"

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != vireo::clsid_data_api && !SIM::is_test_class(clsid)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return SIM::class_factory()->QueryInterface(iid, object);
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
