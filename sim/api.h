// The identifiers and function tables of the data API that the simulator answers: the slots the
// client calls are declared with their arguments, the others take none and return E_NOTIMPL.
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ocidl.h>
#include <ole2.h>

namespace SIM {

inline constexpr CLSID data_api_clsid = {
    0x70B3E69B, 0xE207, 0x412E, {0x8A, 0x27, 0xE9, 0x4A, 0x01, 0xF9, 0x67, 0x28}};
inline constexpr IID data_api_iid = {
    0x8E994C33, 0xBD98, 0x40D8, {0xA1, 0x3B, 0x77, 0xB1, 0x4B, 0x39, 0x56, 0xC2}};
inline constexpr IID data_api_events_iid = {
    0xDD94A8A8, 0x6DFF, 0x4C1D, {0x9B, 0xE7, 0x7A, 0x2E, 0xC6, 0x8C, 0x97, 0x17}};
inline constexpr IID rt_list_iid = {
    0x057B736E, 0x03DF, 0x11D4, {0x99, 0xC8, 0x00, 0x10, 0x5A, 0xF7, 0xED, 0xAD}};
inline constexpr IID rt_list_events_iid = {
    0x057B7375, 0x03DF, 0x11D4, {0x99, 0xC8, 0x00, 0x10, 0x5A, 0xF7, 0xED, 0xAD}};

// Event identifiers.
enum : DISPID { on_status_changed = 1, on_update = 1, on_image = 2, on_status_change = 4 };

#define SIM_SLOT(n) virtual HRESULT STDMETHODCALLTYPE slot_##n() = 0

// IVireoDesktopDataAPI: IUnknown 0-2, IDispatch 3-6, then:
struct i_data_api : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Initialize(LONG* result) = 0; // 7
    SIM_SLOT(8);
    SIM_SLOT(9);
    SIM_SLOT(10);
    SIM_SLOT(11);
    SIM_SLOT(12);
    SIM_SLOT(13);
    virtual HRESULT STDMETHODCALLTYPE CreateList(IUnknown** list) = 0; // 14
};

// IRtList: IUnknown 0-2, IDispatch 3-6, then:
struct i_rt_list : IDispatch {
    SIM_SLOT(7);
    virtual HRESULT STDMETHODCALLTYPE put_Source(BSTR source) = 0; // 8
    SIM_SLOT(9);
    SIM_SLOT(10);
    virtual HRESULT STDMETHODCALLTYPE RegisterItems(VARIANT items, VARIANT fields) = 0; // 11
    virtual HRESULT STDMETHODCALLTYPE UnregisterItems(VARIANT items) = 0;               // 12
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                                       // 13
    SIM_SLOT(14);
    SIM_SLOT(15);
    SIM_SLOT(16);
    virtual HRESULT STDMETHODCALLTYPE StartUpdates(LONG mode) = 0; // 17
    SIM_SLOT(18);
    SIM_SLOT(19);
    SIM_SLOT(20);
    SIM_SLOT(21);
    SIM_SLOT(22);
    SIM_SLOT(23);
    SIM_SLOT(24);
    virtual HRESULT STDMETHODCALLTYPE UpdatedFields(BSTR item, LONG a, LONG b, VARIANT* out) = 0;
};

#undef SIM_SLOT

} // namespace SIM
