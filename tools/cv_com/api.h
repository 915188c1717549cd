// The identifiers of the desktop data API that the probe needs, and only those.
#pragma once
#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ole2.h>

namespace CVCOM {

// {70B3E69B-E207-412E-8A27-E94A01F96728}
inline constexpr GUID vireo_api_clsid = {
    0x70b3e69b, 0xe207, 0x412e, {0x8a, 0x27, 0xe9, 0x4a, 0x01, 0xf9, 0x67, 0x28}};
// IVireoDesktopDataAPI {8E994C33-BD98-40D8-A13B-77B14B3956C2}
inline constexpr GUID vireo_api_iid = {
    0x8e994c33, 0xbd98, 0x40d8, {0xa1, 0x3b, 0x77, 0xb1, 0x4b, 0x39, 0x56, 0xc2}};
// VireoDesktopDataAPIEvents {DD94A8A8-6DFF-4C1D-9BE7-7A2EC68C9717}
inline constexpr GUID vireo_api_events_iid = {
    0xdd94a8a8, 0x6dff, 0x4c1d, {0x9b, 0xe7, 0x7a, 0x2e, 0xc6, 0x8c, 0x97, 0x17}};

// Initialize(out 32-bit result) sits in slot 7 of IVireoDesktopDataAPI's function table.
inline constexpr int vireo_initialize_slot = 7;
// The result Initialize is called with; the API overwrites it with 0 once initialised.
inline constexpr LONG vireo_initialize_preset = 2;

// VireoDesktopDataAPIEvents::OnStatusChanged(status VT_I4)
inline constexpr DISPID vireo_on_status_changed = 1;
inline constexpr LONG vireo_status_connected = 1;

// The name the proxy's log uses for a connection status.
inline const wchar_t* vireo_status_name(LONG status) {
    switch (status) {
    case 0:
        return L"Disconnected";
    case 1:
        return L"Connected";
    case 2:
        return L"LocalMode";
    case 4:
        return L"Offline";
    default:
        return L"<unknown>";
    }
}

} // namespace CVCOM
