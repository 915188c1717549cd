#include "W/guard.h"

#include "W/crash.h"
#include "W/seh_frame.h"

#include <malloc.h>
#include <windows.h>

#ifndef _WIN64
#include <cxxabi.h>
#include <unwind.h>

#include <exception>

// guard_x86.S: calls body(argument) in a function whose unwind table names the routine below.
extern "C" void cv_region_call(void (*body)(void*), void* argument);

// Asked whether a C++ exception that nothing inside the region caught ends at the region: it
// does, before the stack unwinds. Caught here, it is current for std::terminate, whose report
// names the type and still has the throw site on its stack.
extern "C" _Unwind_Reason_Code cv_region_personality(int, _Unwind_Action actions,
                                                     _Unwind_Exception_Class,
                                                     _Unwind_Exception* exception,
                                                     _Unwind_Context*) {
    if (actions & _UA_SEARCH_PHASE) {
        abi::__cxa_begin_catch(exception);
        std::terminate();
    }
    return _URC_CONTINUE_UNWIND;
}
#endif

namespace W {
namespace {

// One per active region, on the stack of run_guarded; the innermost is in the thread's TLS slot.
// (The emulated thread_local of this compiler must not be touched from an exception handler.)
struct region {
    const wchar_t* context;
    region* outer;
    void* jump[5]; // __builtin_setjmp buffer: the way off an exhausted stack
#ifndef _WIN64
    // x86 keeps its exception-handler registrations in a chain on the stack; the jump must not
    // leave the chain pointing into the abandoned part.
    void* handlers;
#endif
};

DWORD slot = TLS_OUT_OF_INDEXES;

region* innermost() {
    return slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<region*>(TlsGetValue(slot));
}

// A region is a structured-exception frame (region_filter), which sees only what no inner
// handler took. The one exception it cannot take is a stack overflow: the dispatcher may not have
// the stack left to reach the frame. This handler, called before any frame, takes only that one
// and leaves the exhausted stack at once.
LONG CALLBACK overflow_escape(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode != STATUS_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    region* r = innermost();
    if (!r)
        return EXCEPTION_CONTINUE_SEARCH;
    if (crash_filter(r->context, pointers) == EXCEPTION_EXECUTE_HANDLER)
        __builtin_longjmp(r->jump, 1);
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG region_filter(void* r, EXCEPTION_POINTERS* pointers) {
    return guarded_filter(static_cast<region*>(r)->context, pointers);
}

void prepare() {
    static const bool ready = [] {
        slot = TlsAlloc();
        AddVectoredExceptionHandler(1, overflow_escape);
        return true;
    }();
    (void)ready;
}

struct leave_region {
    region* outer;
    ~leave_region() {
        if (slot != TLS_OUT_OF_INDEXES)
            TlsSetValue(slot, outer);
    }
};

#ifndef _WIN64
struct body_call {
    void (*body)(void*);
    void* argument;
};

void call_in_region(void* call) {
    auto* c = static_cast<body_call*>(call);
    cv_region_call(c->body, c->argument);
}
#endif

// The region's handler, on the unwound stack: restore the guard page, then report.
[[noreturn]] void overflowed(const region& r) {
    if (slot != TLS_OUT_OF_INDEXES)
        TlsSetValue(slot, r.outer);
    _resetstkoflw();
    report_stack_overflow(r.context);
}

} // namespace

void run_guarded(const wchar_t* context, void (*body)(void*), void* argument) {
    prepare();
    region r{};
    r.context = context;
    r.outer = innermost();
#ifndef _WIN64
    r.handlers = exception_chain();
#endif
    if (__builtin_setjmp(r.jump) != 0) {
        // Back from the overflow's jump, which restores no register that might hold a copy of a
        // local: the region it jumped from is the thread's innermost one.
        const region& jumped = *innermost();
#ifndef _WIN64
        set_exception_chain(jumped.handlers);
#endif
        overflowed(jumped);
    }
    if (slot != TLS_OUT_OF_INDEXES)
        TlsSetValue(slot, &r);
    leave_region leave{r.outer};
#ifdef _WIN64
    bool returned = try_except(body, argument, region_filter, &r);
#else
    body_call call{body, argument};
    bool returned = try_except(call_in_region, &call, region_filter, &r);
#endif
    if (!returned)
        overflowed(r);
}

const wchar_t* guarded_context() {
    region* r = innermost();
    return r ? r->context : nullptr;
}

} // namespace W
