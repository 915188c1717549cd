// The local server's type library, built in code: the data API's interfaces (dual, in the API's
// slot order) and its two event interfaces, so that oleaut32 marshals every call and event
// between the client and the server without proxies of our own. And the server's registration.
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <oaidl.h>

namespace SIM {

// {CCE52834-3BB8-44ED-BF8C-AC314A340D28}: the simulator's type library, version 1.0.
inline constexpr GUID libid_sim = {
    0xcce52834, 0x3bb8, 0x44ed, {0xbf, 0x8c, 0xac, 0x31, 0x4a, 0x34, 0x0d, 0x28}};

// Writes the type library to `path` for programs of width `kind` (SYS_WIN64, SYS_WIN32).
HRESULT write_type_library(const wchar_t* path, SYSKIND kind);

// Writes the library beside the server `exe` (same name, .tlb), registers it and registers the
// data API class as served by `exe` (HKLM: Wine reads no per-user classes), replacing an
// in-process registration. A 64-bit server also serves 32-bit clients (a 32-bit host on a 64-bit
// desktop): the class goes into both registry views, with a second, 32-bit library (-32.tlb).
HRESULT register_local_server(const wchar_t* exe);
// Removes the class and the library's registration.
HRESULT unregister_local_server();

} // namespace SIM
