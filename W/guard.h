#pragma once

#include <memory>
#include <type_traits>

namespace W {

// Runs body(argument) as a guarded region named `context`, an exception frame of its own: a fault
// that nothing inside takes is reported under that name by crash_filter on the faulting thread
// before anything unwinds; a stack overflow is reported after the stack has been unwound back to
// this frame. A C++ exception never leaves a region: it is reported with its throw site on the
// stack. Faults that inner code raises and handles itself pass unnoticed, with one exception: a
// stack overflow is taken before any frame sees it, by a handler that must leave the exhausted
// stack at once and cannot ask the inner frames whether they would handle it; so it ends the
// process even where inner code would have. Regions nest per thread.
void run_guarded(const wchar_t* context, void (*body)(void*), void* argument);

template <class F>
void guarded(const wchar_t* context, F&& body) {
    using body_type = std::remove_reference_t<F>;
    run_guarded(
        context, [](void* f) { (*static_cast<body_type*>(f))(); },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

// Name of the calling thread's innermost guarded region, or null outside every region.
const wchar_t* guarded_context();

} // namespace W
