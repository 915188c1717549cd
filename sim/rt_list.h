// The simulated real-time list: IRtList, its connection point for IRtListEvents, and in market
// and firehose mode the feed that generates its updates.
#pragma once

#include <memory>

#include "W/com_ptr.h"
#include "rt/vireo/vireo_api.h"
#include "sim/automation_object.h"
#include "sim/connection_point.h"
#include "sim/session.h"

namespace SIM {

class data_api;
class feed;

// One object with two faces: clients call it through the IRtList vtable, while the session reaches
// it as an event_target.
class rt_list final : public automation_object<rt_list, vireo::IRtList>, public event_target {
public:
    explicit rt_list(data_api* api); // the list keeps the API object alive
    rt_list(const rt_list&) = delete;
    rt_list& operator=(const rt_list&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    // IRtList
    HRESULT STDMETHODCALLTYPE slot_7() override { return unused(7); }
    // The number each method puts in its target is its vtable slot, and scenario rules use the
    // same number: "fail list 11 E_FAIL" names RegisterItems. Keep the two in step when a slot
    // gains a body.
    HRESULT STDMETHODCALLTYPE put_Source(BSTR source) override;
    HRESULT STDMETHODCALLTYPE slot_9() override { return unused(9); }
    HRESULT STDMETHODCALLTYPE slot_10() override { return unused(10); }
    HRESULT STDMETHODCALLTYPE RegisterItems(VARIANT items, VARIANT fields) override;
    HRESULT STDMETHODCALLTYPE UnregisterItems(VARIANT items) override;
    HRESULT STDMETHODCALLTYPE close_list() override;
    HRESULT STDMETHODCALLTYPE slot_14() override { return unused(14); }
    HRESULT STDMETHODCALLTYPE slot_15() override { return unused(15); }
    HRESULT STDMETHODCALLTYPE slot_16() override { return unused(16); }
    HRESULT STDMETHODCALLTYPE StartUpdates(LONG mode) override;
    HRESULT STDMETHODCALLTYPE slot_18() override { return unused(18); }
    HRESULT STDMETHODCALLTYPE slot_19() override { return unused(19); }
    HRESULT STDMETHODCALLTYPE slot_20() override { return unused(20); }
    HRESULT STDMETHODCALLTYPE slot_21() override { return unused(21); }
    HRESULT STDMETHODCALLTYPE slot_22() override { return unused(22); }
    HRESULT STDMETHODCALLTYPE slot_23() override { return unused(23); }
    HRESULT STDMETHODCALLTYPE slot_24() override { return unused(24); }
    HRESULT STDMETHODCALLTYPE get_updated_fields(BSTR item, LONG a, LONG b, VARIANT* out) override;
    // event_target
    IUnknown* unknown() override { return static_cast<vireo::IRtList*>(this); }
    connection_point& point() override { return point_; }
    const char* name() const override { return "list"; }

private:
    friend class automation_object<rt_list, vireo::IRtList>;
    // Private, so that only the class and its friend base can destroy a list. Defined in the .cpp
    // file, where feed is complete, as unique_ptr needs in order to delete it.
    ~rt_list();
    // Kept apart from the destructor, which makes the session forget the list; here the list is
    // still passed to the session as the call's object.
    void final_release();
    // Logs the slot and returns E_NOTIMPL without going through session_.call.
    HRESULT unused(int slot);

    // Borrowed from the API object and declared before point_, whose constructor takes it.
    session& session_;
    connection_point point_;
    // Null in scripted mode; otherwise it is made once in the constructor and kept until the
    // destructor.
    std::unique_ptr<feed> feed_;
    // Declared last: released before the point lets its sinks go.
    W::com_ptr<data_api> api_;
};

} // namespace SIM
