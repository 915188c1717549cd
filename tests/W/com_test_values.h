#pragma once

// Small helpers shared by the COM tests: reading a BSTR's units, and naming the results a
// conversion gives.

#include "W/com_error.h"

#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <string>

namespace test {

// Every unit of a BSTR, embedded NULs included.
inline std::wstring units(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// Runs `conversion` and describes what came out: its value as text, or the thrown result.
template <typename F>
std::string outcome(F conversion) {
    try {
        return conversion();
    } catch (const W::com_error& error) {
        if (error.hr == W::e_invalidarg)
            return "E_INVALIDARG";
        if (error.hr == W::e_unexpected)
            return "E_UNEXPECTED";
        char text[32];
        std::snprintf(text, sizeof text, "hr %08lx", static_cast<unsigned long>(error.hr));
        return text;
    }
}

} // namespace test
