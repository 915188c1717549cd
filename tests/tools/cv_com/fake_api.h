// A stand-in for the desktop data API, small enough to show each way the probe can end. One DLL
// serves several classes; the class chosen picks the behaviour.
#pragma once
#include <windows.h>

namespace CVCOM_TEST {

enum fake_behaviour : int {
    fake_connects,          // Initialize gives 0, then "Disconnected" and "Connected" arrive
    fake_stays_offline,     // Initialize gives 0, then only "Offline" arrives
    fake_initialize_result, // Initialize succeeds as a call but gives fake_result
    fake_initialize_fails,  // Initialize fails with fake_error
    fake_no_events,         // the object has no connection point for the status events
    fake_behaviour_count
};

inline constexpr GUID fake_api_clsids[fake_behaviour_count] = {
    {0x7db1d1b8, 0x06d3, 0x4cfe, {0x94, 0x04, 0x10, 0xb2, 0xff, 0xba, 0xe7, 0x9b}},
    {0x41d82a98, 0x640f, 0x4a3b, {0xbf, 0x57, 0x8a, 0x96, 0xad, 0x5f, 0xe1, 0xfd}},
    {0xfa6b939d, 0x6a4c, 0x4d82, {0x8f, 0xe4, 0xa5, 0x8a, 0xeb, 0x31, 0x4c, 0x43}},
    {0xaa75fba4, 0x46fc, 0x4de7, {0xb1, 0x2c, 0x5a, 0xaf, 0x5a, 0xe2, 0x50, 0x5f}},
    {0xbcabee4c, 0xe2cb, 0x42e3, {0x93, 0x87, 0x6b, 0x30, 0x15, 0x16, 0xe7, 0x38}},
};

inline constexpr LONG fake_result = 5;
// E_ACCESSDENIED: a Win32 error, so the system has a text for it even under Wine.
inline constexpr HRESULT fake_error = static_cast<HRESULT>(0x80070005);

// Classes the tests register with other entries, and one that is never registered.
inline constexpr GUID scratch_clsid = {
    0xe17669ea, 0x5d9a, 0x4f2f, {0x8d, 0xd6, 0x73, 0xd1, 0x7a, 0x3b, 0x2a, 0x8b}};
inline constexpr GUID unregistered_clsid = {
    0x9419541d, 0xc79b, 0x4db9, {0x8f, 0xbe, 0xf4, 0x6b, 0xc4, 0x93, 0x9f, 0xf4}};

} // namespace CVCOM_TEST
