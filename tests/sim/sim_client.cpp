/*
 * Implements the client side that the simulator tests share. SetUp starts COM, loads the DLL and
 * registers its class factory, after which create_api can obtain the object through the normal COM
 * route. advise and unadvise connect a sink through the object's connection point, and pump
 * dispatches the messages waiting for the thread. TearDown undoes the setup in an order that keeps
 * the DLL loaded until COM is closed.
 */
#include "tests/sim/sim_client.h"

#include <cstdio>
#include <fstream>

namespace SIM_TEST {

VARIANT bstr_variant(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

std::wstring bstr_text(BSTR b) {
    // A null BSTR is a valid empty string. The stored length is used, so embedded zero characters
    // survive.
    return b == nullptr ? std::wstring() : std::wstring(b, SysStringLen(b));
}

std::string arg_text(const VARIANT& v) {
    if (v.vt == VT_I4) {
        return std::to_string(v.lVal);
    }
    if (v.vt == VT_BSTR) {
        // The quotes keep the text "3" apart from the number 3.
        std::string out = "\"";
        for (wchar_t c : bstr_text(v.bstrVal)) {
            char unit[8];
            std::snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(c));
            out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : unit;
        }
        return out + "\"";
    }
    return "vt:" + std::to_string(v.vt);
}

HRESULT sink::QueryInterface(REFIID iid, void** object) {
    // A request for IDispatch by its own id is refused; callers have to ask for the event
    // interface.
    if (iid == IID_IUnknown || iid == iid_) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT sink::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                     UINT*) {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(params->cNamedArgs, 0u);
    received r{id, {}};
    // The index is unsigned, so it is tested before it is lowered: three arguments give 2, 1, 0,
    // and none gives no pass at all.
    for (UINT i = params->cArgs; i-- > 0;) {
        r.args.push_back(arg_text(params->rgvarg[i]));
    }
    // Stored before the callback runs, so on_event already finds this event in the list.
    events.push_back(r);
    if (on_event) {
        on_event(id, *params);
    }
    return S_OK;
}

namespace {

// The caller owns the returned point and must release it. On failure the result is null and hr
// tells which step refused.
IConnectionPoint* find_point(IUnknown* object, const IID& iid, HRESULT& hr) {
    IConnectionPointContainer* container = nullptr;
    hr =
        object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (hr != S_OK) {
        return nullptr;
    }
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(iid, &point);
    container->Release();
    return point;
}

std::wstring own_folder() {
    wchar_t path[MAX_PATH];
    std::wstring p(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the folder is
    // empty.
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

} // namespace

DWORD advise(IUnknown* object, const IID& iid, sink& s, HRESULT* result) {
    HRESULT hr = S_OK;
    DWORD cookie = 0;
    if (IConnectionPoint* point = find_point(object, iid, hr)) {
        hr = point->Advise(static_cast<IDispatch*>(&s), &cookie);
        point->Release();
    }
    if (result != nullptr) {
        *result = hr;
    }
    return cookie;
}

HRESULT unadvise(IUnknown* object, const IID& iid, DWORD cookie) {
    HRESULT hr = S_OK;
    if (IConnectionPoint* point = find_point(object, iid, hr)) {
        hr = point->Unadvise(cookie);
        point->Release();
    }
    return hr;
}

int pump() {
    int n = 0;
    MSG msg;
    // Messages posted by a handler while this loop runs are dispatched and counted too.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++n;
    }
    return n;
}

void sim_fixture::SetUp() {
    // A second initialisation on the thread would return S_FALSE, so this also notices a test that
    // left COM open.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    dll_ = LoadLibraryW((own_folder() + L"vireo_sim.dll").c_str());
    ASSERT_NE(dll_, nullptr);
    using get_class = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<get_class>(
        reinterpret_cast<void*>(GetProcAddress(dll_, "DllGetClassObject")));
    ASSERT_NE(get, nullptr);
    IUnknown* factory = nullptr;
    ASSERT_EQ(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &class_cookie_),
              S_OK);
    // COM holds its own reference to the factory until the class object is revoked.
    factory->Release();

    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Process id and test name keep runs that overlap from sharing a log.
    log_path_ = std::wstring(dir) + L"sim_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::wstring(name.begin(), name.end()) + L".log";
    DeleteFileW(log_path_.c_str());
    for (const wchar_t* variable :
         {L"CV_SIM_MODE", L"CV_SIM_SCRIPT", L"CV_SIM_RATE", L"CV_SIM_STALE", L"CV_SIM_SEED",
          L"CV_SIM_STAMP", L"CV_SIM_BATCH", L"CV_SIM_LIMIT", L"CV_SIM_GAP", L"CV_SIM_PACE",
          L"CV_SIM_INSIDE", L"CV_SIM_BURST"}) {
        // The environment outlives a test within the process, so settings of the previous one are
        // deleted here; a null value removes the variable.
        SetEnvironmentVariableW(variable, nullptr);
    }
    set(L"CV_SIM_LOG", log_path_);
}

void sim_fixture::TearDown() {
    // Pending messages may lead into the DLL's code, so they are dispatched while it is still
    // loaded. FreeLibrary has to follow CoUninitialize for the same reason.
    pump();
    if (class_cookie_ != 0) {
        CoRevokeClassObject(class_cookie_);
    }
    CoUninitialize();
    if (dll_ != nullptr) {
        FreeLibrary(dll_);
    }
    DeleteFileW(log_path_.c_str());
}

void sim_fixture::set(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.c_str());
}

std::vector<std::string> sim_fixture::log_lines() const {
    std::vector<std::string> lines;
    // A log that does not exist yields an empty list, so check for that before using back().
    std::ifstream in(log_path_.c_str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

IUnknown* sim_fixture::create_api(HRESULT* result) {
    IUnknown* object = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&object));
    IUnknown* api = nullptr;
    if (hr == S_OK) {
        // Each step runs only if the one before returned S_OK, and hr keeps the code of the last
        // step tried. The reference from the final QueryInterface passes to the caller.
        hr = OleRun(object);
        if (hr == S_OK) {
            hr = object->QueryInterface(api_iid, reinterpret_cast<void**>(&api));
        }
        object->Release();
    }
    if (result != nullptr) {
        *result = hr;
    }
    return api;
}

} // namespace SIM_TEST
