#pragma once

namespace TK {

// Receives every assertion failure: the source file as a short path without extension
// ("W/sync", "rt/proxy/server") and the line. It must not return.
using ouch_hook = void (*)(const wchar_t* file, int line);

// Reports a broken invariant through the installed hook; never returns.
[[noreturn]] void ouch(const wchar_t* file, int line);

// Installs `hook` and returns the previous one (null at first). On Windows it also routes the
// run-time library's invalid-parameter failures to the hook.
ouch_hook set_ouch_hook(ouch_hook hook);

// Where the run-time library's invalid-parameter failures are reported on Windows: "OUCH at
// TK/ouch:15". Hosts match these texts byte for byte, so the number is a fixed name.
namespace ouch_site {
inline constexpr const wchar_t* source = L"TK/ouch";
enum : int { invalid_parameter = 15 };
} // namespace ouch_site

} // namespace TK
