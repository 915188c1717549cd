#include "W/guard.h"

#include "W/crash.h"

#include <malloc.h>
#include <windows.h>

namespace W {
namespace {

// One per active region, on the stack of run_guarded; the innermost is in the thread's TLS slot.
// (The emulated thread_local of this compiler must not be touched from an exception handler.)
struct region {
    const wchar_t* context;
    region* outer;
    void* jump[5]; // __builtin_setjmp buffer
#ifndef _WIN64
    // x86 keeps its exception-handler registrations in a chain on the stack; the jump must not
    // leave the chain pointing into the abandoned part.
    void* handlers;
#endif
};

#ifndef _WIN64
// The head of that chain, the first word of the thread's information block.
void* handler_chain() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void set_handler_chain(void* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}
#endif

DWORD slot = TLS_OUT_OF_INDEXES;

region* innermost() {
    return slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<region*>(TlsGetValue(slot));
}

// Runs before any frame handler, so a region sees its faults first, as a structured-exception
// frame of its own would. Only failure codes count: every C++ throw passes here too.
LONG CALLBACK region_filter(EXCEPTION_POINTERS* pointers) {
    if ((pointers->ExceptionRecord->ExceptionCode & 0xF0000000u) != 0xC0000000u)
        return EXCEPTION_CONTINUE_SEARCH;
    region* r = innermost();
    if (!r)
        return EXCEPTION_CONTINUE_SEARCH;
    // Only a stack overflow comes back here; the jump leaves the exhausted stack at once.
    if (crash_filter(r->context, pointers) == EXCEPTION_EXECUTE_HANDLER)
        __builtin_longjmp(r->jump, 1);
    return EXCEPTION_CONTINUE_SEARCH;
}

void prepare() {
    static const bool ready = [] {
        slot = TlsAlloc();
        AddVectoredExceptionHandler(1, region_filter);
        return true;
    }();
    (void)ready;
}

struct leave_region {
    region* outer;
    ~leave_region() { TlsSetValue(slot, outer); }
};

} // namespace

void run_guarded(const wchar_t* context, void (*body)(void*), void* argument) {
    prepare();
    region r{};
    r.context = context;
    r.outer = innermost();
#ifndef _WIN64
    r.handlers = handler_chain();
#endif
    if (__builtin_setjmp(r.jump) != 0) {
        // Back from a stack overflow, on the unwound stack: restore the guard page, then report.
#ifndef _WIN64
        set_handler_chain(r.handlers);
#endif
        TlsSetValue(slot, r.outer);
        _resetstkoflw();
        report_stack_overflow(r.context);
    }
    if (slot == TLS_OUT_OF_INDEXES) {
        body(argument); // no slot: the top-level filter still reports, under its own name
        return;
    }
    TlsSetValue(slot, &r);
    leave_region leave{r.outer};
    body(argument);
}

const wchar_t* guarded_context() {
    region* r = innermost();
    return r ? r->context : nullptr;
}

} // namespace W
