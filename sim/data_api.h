// The simulated data API object: IVireoDesktopDataAPI, its connection point for
// VireoDesktopDataAPIEvents, and IRunnableObject so that OleRun reaches it.
#pragma once

#include "rt/vireo/vireo_api.h"
#include "sim/automation_object.h"
#include "sim/connection_point.h"
#include "sim/session.h"

namespace SIM {

// Joins one session, built from settings and a script, with one event connection point under a
// single COM reference count. The class factory logs the creation through shared() before it hands
// out an interface by QueryInterface. Calls then arrive through the data API or through
// IRunnableObject, and the unused slots pass their own number on to unused(). As an event_target
// it offers its IUnknown, its point and the name "api" to code that fires events.
class data_api final : public automation_object<data_api, vireo::IVireoDesktopDataAPI>,
                       public IRunnableObject,
                       public event_target {
public:
    data_api(const settings& config, scenario script);
    data_api(const data_api&) = delete;
    data_api& operator=(const data_api&) = delete;

    session& shared() { return session_; }

    // IUnknown, for IRunnableObject too
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    // Both interface bases bring their own IUnknown methods. Forwarding them to automation_object
    // keeps one count, whichever interface the client holds.
    ULONG STDMETHODCALLTYPE AddRef() override { return automation_object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return automation_object::Release(); }
    // IVireoDesktopDataAPI
    HRESULT STDMETHODCALLTYPE Initialize(LONG* result) override;
    // These six keep their places so that create_rt_list lands in the right vtable slot; their
    // order must not change.
    HRESULT STDMETHODCALLTYPE slot_8() override { return unused(8); }
    HRESULT STDMETHODCALLTYPE slot_9() override { return unused(9); }
    HRESULT STDMETHODCALLTYPE slot_10() override { return unused(10); }
    HRESULT STDMETHODCALLTYPE slot_11() override { return unused(11); }
    HRESULT STDMETHODCALLTYPE slot_12() override { return unused(12); }
    HRESULT STDMETHODCALLTYPE slot_13() override { return unused(13); }
    HRESULT STDMETHODCALLTYPE create_rt_list(IUnknown** list) override;
    // IRunnableObject
    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) override;
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override;
    BOOL STDMETHODCALLTYPE IsRunning() override { return TRUE; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }
    // event_target
    IUnknown* unknown() override { return static_cast<vireo::IVireoDesktopDataAPI*>(this); }
    connection_point& point() override { return point_; }
    const char* name() const override { return "api"; }

private:
    // The base template needs this to reach the private destructor and final_release. Code outside
    // can neither delete the object nor put one on the stack.
    friend class automation_object<data_api, vireo::IVireoDesktopDataAPI>;
    ~data_api();
    void final_release();
    HRESULT unused(int slot);

    session session_;
    connection_point point_;
};

} // namespace SIM
