#pragma once

#include <windows.h>

namespace W {

// The one error currency of the COM layer: a failed HRESULT and nothing else. Thrown and caught
// by value; text for the code is made only where it is reported.
struct com_error {
    HRESULT hr;
};

// The results this layer throws, kept as named constants so callers and tests compare against
// the same values.
inline constexpr HRESULT e_invalidarg = E_INVALIDARG;                   // 0x80070057
inline constexpr HRESULT e_unexpected = E_UNEXPECTED;                   // 0x8000FFFF
inline constexpr HRESULT e_outofmemory = E_OUTOFMEMORY;                 // 0x8007000E
inline constexpr HRESULT disp_e_membernotfound = DISP_E_MEMBERNOTFOUND; // 0x80020003

[[noreturn]] inline void throw_com_error(HRESULT hr) {
    throw com_error{hr};
}

} // namespace W
