/*
 * The root object of the simulated API: it answers interface requests, initializes, and creates
 * the lists. Calls that a scenario can influence hand their work to session_.call as a callback,
 * named by object kind and slot or call number; a few plain answers bypass it. The connection
 * point works on the same session, and the object's last release goes through it too.
 */
#include "sim/data_api.h"

#include "sim/factory.h"
#include "sim/rt_list.h"

namespace SIM {

// The casts choose one base, since several bases lead to IUnknown and a plain conversion would be
// ambiguous.
data_api::data_api(const settings& config, scenario script)
    : session_(config, std::move(script), static_cast<vireo::IVireoDesktopDataAPI*>(this)),
      point_(static_cast<vireo::IVireoDesktopDataAPI*>(this), this, vireo::iid_data_api_events,
             session_, object_kind::api) {
    object_made();
    session_.add_target(this, false);
}

data_api::~data_api() {
    // Undoes the constructor's steps in reverse order, so the session drops its pointer to this
    // object before the object is counted as gone.
    session_.forget(this);
    object_gone();
}

HRESULT data_api::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (iid == vireo::iid_data_api) {
        return session_.call({object_kind::api, call_qi}, "api qi IVireoDesktopDataAPI", {}, [&] {
            *object = static_cast<vireo::IVireoDesktopDataAPI*>(this);
            AddRef();
            return S_OK;
        });
    }
    if (iid == IID_IConnectionPointContainer) {
        // Every client asks for it: logged only when a rule fails it.
        return session_.call(
            {object_kind::api, call_container}, "api qi IConnectionPointContainer", {},
            [&] {
                *object = static_cast<IConnectionPointContainer*>(this);
                AddRef();
                return S_OK;
            },
            true);
    }
    // IUnknown yields the same pointer whichever interface is asked, as COM's identity rule
    // demands.
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
        *object = static_cast<vireo::IVireoDesktopDataAPI*>(this);
    } else if (iid == IID_IRunnableObject) {
        *object = static_cast<IRunnableObject*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT data_api::Initialize(LONG* result) {
    return session_.call({object_kind::api, 7}, "api 7 Initialize", {}, [&]() -> HRESULT {
        if (result == nullptr) {
            return E_POINTER;
        }
        // Without write_initialize the caller's variable keeps its old value although the call
        // still succeeds.
        if (session_.script().write_initialize) {
            *result = session_.script().initialize_result;
        }
        return S_OK;
    });
}

HRESULT data_api::create_rt_list(IUnknown** list) {
    // Checked ahead of the session, so a null pointer here does not count as a call; Initialize
    // checks its own inside the callback.
    if (list == nullptr) {
        return E_POINTER;
    }
    *list = nullptr;
    call_args args; // the new list, for the rules that follow the call
    return session_.call({object_kind::api, 14}, "api 14 CreateList", args, [&]() -> HRESULT {
        rt_list* made = new rt_list(this);
        *list = made->unknown();
        args.list = made;
        return S_OK;
    });
}

// Runs from Release with the count set back to 1, so sinks may take and drop references meanwhile;
// the object is deleted afterwards only if none remains.
void data_api::final_release() {
    target t{object_kind::api, call_release};
    session_.inside(t, session_.count(t), {});
}

HRESULT data_api::GetRunningClass(LPCLSID clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    *clsid = vireo::clsid_data_api;
    return S_OK;
}

HRESULT data_api::Run(LPBINDCTX) {
    return session_.call({object_kind::api, call_run}, "api run", {}, [] { return S_OK; });
}

// Slot 8, for example, logs "api 8 -> 0x80004001".
HRESULT data_api::unused(int slot) {
    session_.log().write("api " + std::to_string(slot), E_NOTIMPL);
    return E_NOTIMPL;
}

} // namespace SIM
