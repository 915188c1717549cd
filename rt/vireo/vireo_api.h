#pragma once

// The Vireo Desktop Data API as this project uses it: class and interface identifiers, the
// function-table slots that are called and the dispatch identifiers of the events. The one
// declaration for the provider, the simulator that stands in for the API, cv_com and the
// benchmark; system headers only. Only the slots named here are ever called; the others keep the
// named ones at their positions (slots count from 0; 0 to 2 are IUnknown's, 3 to 6 IDispatch's,
// as in every automation interface). Every method returns an HRESULT. A component that answers
// these identifiers, slots and events can stand in for the API. (tests/sim/sim_client.h writes
// them out again on purpose: the simulator's tests check it against a second reading.)

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ocidl.h>
#include <ole2.h>

namespace vireo {

// {70B3E69B-E207-412E-8A27-E94A01F96728}: the data API object.
inline constexpr CLSID clsid_data_api = {
    0x70b3e69b, 0xe207, 0x412e, {0x8a, 0x27, 0xe9, 0x4a, 0x01, 0xf9, 0x67, 0x28}};
// {8E994C33-BD98-40D8-A13B-77B14B3956C2}: IVireoDesktopDataAPI.
inline constexpr IID iid_data_api = {
    0x8e994c33, 0xbd98, 0x40d8, {0xa1, 0x3b, 0x77, 0xb1, 0x4b, 0x39, 0x56, 0xc2}};
// {DD94A8A8-6DFF-4C1D-9BE7-7A2EC68C9717}: VireoDesktopDataAPIEvents.
inline constexpr IID iid_data_api_events = {
    0xdd94a8a8, 0x6dff, 0x4c1d, {0x9b, 0xe7, 0x7a, 0x2e, 0xc6, 0x8c, 0x97, 0x17}};
// {057B736E-03DF-11D4-99C8-00105AF7EDAD}: IRtList.
inline constexpr IID iid_rt_list = {
    0x057b736e, 0x03df, 0x11d4, {0x99, 0xc8, 0x00, 0x10, 0x5a, 0xf7, 0xed, 0xad}};
// {057B7375-03DF-11D4-99C8-00105AF7EDAD}: IRtListEvents.
inline constexpr IID iid_rt_list_events = {
    0x057b7375, 0x03df, 0x11d4, {0x99, 0xc8, 0x00, 0x10, 0x5a, 0xf7, 0xed, 0xad}};

// The data API object.
struct IVireoDesktopDataAPI : IDispatch {
    // Slot 7. `result` comes back 0 once the API is initialised.
    virtual HRESULT STDMETHODCALLTYPE Initialize(LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_8() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_9() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_10() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_11() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_12() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_13() = 0;
    // Slot 14: a new real-time list, answering IRtList.
    virtual HRESULT STDMETHODCALLTYPE create_rt_list(IUnknown** list) = 0;
};

// A real-time list: items registered field by field, updates for them as events.
struct IRtList : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE slot_7() = 0;
    // Slot 8.
    virtual HRESULT STDMETHODCALLTYPE put_Source(BSTR source) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_9() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_10() = 0;
    // Slot 11: `items` holds one VT_BSTR item name, `fields` one VT_BSTR field name.
    virtual HRESULT STDMETHODCALLTYPE RegisterItems(VARIANT items, VARIANT fields) = 0;
    // Slot 12.
    virtual HRESULT STDMETHODCALLTYPE UnregisterItems(VARIANT items) = 0;
    // Slot 13: called once just before the list is released; its result is ignored.
    virtual HRESULT STDMETHODCALLTYPE close_list() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_14() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_15() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_16() = 0;
    // Slot 17: mode is always start_updates_mode.
    virtual HRESULT STDMETHODCALLTYPE StartUpdates(LONG mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_18() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_19() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_20() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_21() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_22() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_23() = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_24() = 0;
    // Slot 25: the item's updated fields, called with updated_fields_what and
    // updated_fields_how. `fields` comes back empty or as a two-dimensional array of VARIANT:
    // one row per field, column 0 its name (VT_BSTR), column 1 its value.
    virtual HRESULT STDMETHODCALLTYPE get_updated_fields(BSTR item, LONG what, LONG how,
                                                         VARIANT* fields) = 0;
};

// Arguments this program always passes.
inline constexpr LONG initialize_preset = 2;
inline constexpr LONG start_updates_mode = 3;
inline constexpr LONG updated_fields_what = 2;
inline constexpr LONG updated_fields_how = 32;

// VireoDesktopDataAPIEvents.
inline constexpr DISPID dispid_on_status_changed = 1; // (status VT_I4)

// Connection status of OnStatusChanged.
inline constexpr LONG status_connected = 1;

// The name of a connection status as logs and reports show it.
inline const char* status_name(LONG status) {
    switch (status) {
    case 0:
        return "Disconnected";
    case 1:
        return "Connected";
    case 2:
        return "LocalMode";
    case 4:
        return "Offline";
    default:
        return "<unknown>";
    }
}

// IRtListEvents.
inline constexpr DISPID dispid_on_update = 1;        // (item VT_BSTR, any, item status VT_I4)
inline constexpr DISPID dispid_on_image = 2;         // (VT_I4)
inline constexpr DISPID dispid_ignored = 3;          // accepted and ignored
inline constexpr DISPID dispid_on_status_change = 4; // (list, source, run mode: VT_I4 each)

} // namespace vireo
