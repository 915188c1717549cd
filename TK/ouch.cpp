#include "TK/ouch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <stdlib.h>
#endif

namespace TK {
namespace {

std::atomic<ouch_hook> installed_hook{nullptr};

#ifdef _WIN32
void invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
    ouch(ouch_site::source, ouch_site::invalid_parameter);
}
#endif

} // namespace

void ouch(const wchar_t* file, int line) {
    if (ouch_hook hook = installed_hook.load())
        hook(file, line);
    // No hook (a tool or test without the fatal path) or a hook that returned: still never return.
    std::fprintf(stderr, "OUCH at %ls:%d\n", file, line);
    std::fflush(stderr);
    std::abort();
}

ouch_hook set_ouch_hook(ouch_hook hook) {
#ifdef _WIN32
    _set_invalid_parameter_handler(invalid_parameter);
#endif
    return installed_hook.exchange(hook);
}

} // namespace TK
