// The simulator as a local server: the same objects as the DLL, in a process of their own, as the
// data API runs on a desktop. COM starts it with -Embedding for one client (REGCLS_SINGLEUSE: a
// server that crashed leaves no stale registration behind in Wine's service); it ends when its
// last object goes, when an event finds its client gone, or when a periodic ping of the client's
// sinks does (a dead client is otherwise never noticed). /RegServer and /UnregServer register it.
#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <objbase.h>
#include <shellapi.h>

#include <cwchar>

#include "rt/vireo/vireo_api.h"
#include "sim/connection_point.h"
#include "sim/factory.h"
#include "sim/message_filter.h"
#include "sim/session.h"
#include "sim/type_library.h"

namespace SIM {
namespace {

constexpr UINT ping_ms = 1000;
constexpr UINT unused_ms = 30000; // no client came for the class object

// Thread timers: SetTimer without a window chooses their identifiers.
UINT_PTR unused_timer = 0;

void end_server() {
    PostQuitMessage(0);
}

void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
    if (id == unused_timer) {
        if (live_objects == 0) {
            end_server();
        }
        return;
    }
    connection_point::ping_all();
}

int serve() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        return 2;
    }
    install_message_filter();
    hooks.idle = end_server; // there is no DLL to unload: "dll unload" rules never fire
    hooks.client_gone = end_server;
    DWORD cookie = 0;
    hr = CoRegisterClassObject(vireo::clsid_data_api, class_factory(), CLSCTX_LOCAL_SERVER,
                               REGCLS_SINGLEUSE, &cookie);
    if (FAILED(hr)) {
        CoUninitialize();
        return 3;
    }
    UINT_PTR pings = SetTimer(nullptr, 0, ping_ms, on_timer);
    unused_timer = SetTimer(nullptr, 0, unused_ms, on_timer);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KillTimer(nullptr, pings);
    KillTimer(nullptr, unused_timer);
    CoRevokeClassObject(cookie);
    // Objects a dead client still holds are not released: the process ends with them.
    CoUninitialize();
    return 0;
}

int registration(bool add) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        return 2;
    }
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    hr = add ? register_local_server(exe) : unregister_local_server();
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}

bool is_switch(const wchar_t* arg, const wchar_t* name) {
    return (arg[0] == L'/' || arg[0] == L'-') && _wcsicmp(arg + 1, name) == 0;
}

} // namespace
} // namespace SIM

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int code = 0;
    if (argc > 1 && SIM::is_switch(argv[1], L"RegServer")) {
        code = SIM::registration(true);
    } else if (argc > 1 && SIM::is_switch(argv[1], L"UnregServer")) {
        code = SIM::registration(false);
    } else {
        code = SIM::serve();
    }
    LocalFree(argv);
    return code;
}
