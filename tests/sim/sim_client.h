// A minimal client of the simulator for its tests: loads vireo_sim.dll from the test's own folder,
// makes its class object the one CoCreateInstance finds in this process (the prefix's registration
// may name another build), calls methods by slot number as the real client does, and records the
// events its sinks receive.
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ocidl.h>
#include <ole2.h>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace SIM_TEST {

// Written out again here, not taken from the simulator: the test checks that it answers them.
inline constexpr CLSID clsid = {
    0x70B3E69B, 0xE207, 0x412E, {0x8A, 0x27, 0xE9, 0x4A, 0x01, 0xF9, 0x67, 0x28}};
inline constexpr IID api_iid = {
    0x8E994C33, 0xBD98, 0x40D8, {0xA1, 0x3B, 0x77, 0xB1, 0x4B, 0x39, 0x56, 0xC2}};
inline constexpr IID api_events_iid = {
    0xDD94A8A8, 0x6DFF, 0x4C1D, {0x9B, 0xE7, 0x7A, 0x2E, 0xC6, 0x8C, 0x97, 0x17}};
inline constexpr IID list_iid = {
    0x057B736E, 0x03DF, 0x11D4, {0x99, 0xC8, 0x00, 0x10, 0x5A, 0xF7, 0xED, 0xAD}};
inline constexpr IID list_events_iid = {
    0x057B7375, 0x03DF, 0x11D4, {0x99, 0xC8, 0x00, 0x10, 0x5A, 0xF7, 0xED, 0xAD}};

// A method called through the interface's function table, slots counted from 0.
template <typename... A>
HRESULT call_slot(IUnknown* object, int slot, A... args) {
    using method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, A...);
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<method>(table[slot])(object, args...);
}

VARIANT bstr_variant(const wchar_t* text); // borrowed by the call, freed by the caller
std::wstring bstr_text(BSTR b);

// What a sink received: the arguments in declaration order (rgvarg reversed), as text:
// 3 for VT_I4, "X" for VT_BSTR (\uXXXX beyond ASCII), vt:N for the rest.
struct received {
    DISPID dispid;
    std::vector<std::string> args;
};
std::string arg_text(const VARIANT& v);

class sink final : public IDispatch {
public:
    explicit sink(const IID& iid) : iid_(iid) {}
    std::vector<received> events;
    // Runs inside Invoke, as the client's decoding does; rgvarg in the order COM passes it.
    std::function<void(DISPID, const DISPPARAMS&)> on_event;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT*, EXCEPINFO*, UINT*) override;
    ULONG refs() const { return refs_; }

private:
    IID iid_;
    ULONG refs_ = 0;
};

// Attaches s to the object's connection point for iid; returns the cookie (0 on failure).
DWORD advise(IUnknown* object, const IID& iid, sink& s, HRESULT* hr = nullptr);
HRESULT unadvise(IUnknown* object, const IID& iid, DWORD cookie);

// Dispatches the thread's messages until none is left; returns how many there were.
int pump();

// Sets up COM, the simulator's class object and a fresh environment for every test.
class sim_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void set(const wchar_t* name, const std::wstring& value);
    void set_script(const std::wstring& script) { set(L"CV_SIM_SCRIPT", script); }
    std::vector<std::string> log_lines() const;
    // Creates the data API object and returns it as IVireoDesktopDataAPI, or null (hr set).
    IUnknown* create_api(HRESULT* hr = nullptr);

    HMODULE dll_ = nullptr;
    DWORD class_cookie_ = 0;
    std::wstring log_path_;
};

} // namespace SIM_TEST
