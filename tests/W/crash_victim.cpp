// Child program of the fault-reporting tests: sets up the process like the server does, then
// commits the fault named on its command line. The tests read its report and exit code.
#include "TK/ouch.h"
#include "W/apartment.h"
#include "W/com_events.h"
#include "W/crash.h"
#include "W/fatal.h"
#include "W/guard.h"
#include "W/handle.h"
#include "W/seh_frame.h"
#include "W/sync.h"
#include "W/thread.h"
#include "com_test_source.h"
#include "object/object.h"
#include "victim.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

const wchar_t* const main_region = victim_main_region;
const wchar_t* const event_region = victim_event_region;

volatile int zero = 0;
volatile int sink = 0;
volatile int unlimited = 0x7FFFFFFF;
volatile int dividend = 7;
// Faults through values the compiler cannot see, so that it keeps the faulting instruction.
volatile std::uintptr_t null_address = 0;
volatile std::uintptr_t unmapped_address = 0x10;

[[gnu::noinline]] void victim_ouch() {
    TK::ouch(W::sync_site::source, W::sync_site::close_failed);
}

[[gnu::noinline]] void victim_fatal() {
    W::fatal_error(L"Fatal: caf\u00e9 \u20ac \U0001F600 lone \xD800 end");
}

// As if started without standard error: the report goes into a message box.
void victim_fatal_boxed() {
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    W::fatal_error(L"Fatal: shown in a box");
}

[[gnu::noinline]] void victim_fatal_empty() {
    W::fatal_error(L"");
}

[[gnu::noinline]] void victim_fatal_unnamed() {
    W::process_name = nullptr;
    W::fatal_error(L"reported before the name was set");
}

[[gnu::noinline]] void victim_read() {
    sink = *reinterpret_cast<volatile int*>(unmapped_address);
}

[[gnu::noinline]] void victim_write() {
    *reinterpret_cast<volatile int*>(null_address) = 1;
}

[[gnu::noinline]] void victim_execute() {
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    std::memset(page, 0xC3, 4096); // "ret", but on a page that must not execute
    reinterpret_cast<void (*)()>(page)();
}

[[gnu::noinline]] void victim_divide() {
    sink = dividend / zero;
}

[[gnu::noinline]] void victim_throw() {
    throw CV::handle();
}

// What the other run-time library raises for a thrown object: throw information whose first
// catchable type names the class. On x64 its fields are offsets from an image base.
struct fake_type_descriptor {
    const void* vtable;
    void* spare;
    char name[32];
};
fake_type_descriptor fake_type{nullptr, nullptr, ".?AVhandle@CV@@"};
std::int32_t fake_catchable_type[7];
std::int32_t fake_catchable_types[2];
std::int32_t fake_throw_info[4];

std::int32_t fake_field(const void* target, std::uintptr_t base) {
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(target) - base);
}

[[gnu::noinline]] void victim_msvc_throw() {
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
#ifndef _WIN64
    base = 0;
#endif
    fake_catchable_type[1] = fake_field(&fake_type, base);
    fake_catchable_types[0] = 1;
    fake_catchable_types[1] = fake_field(fake_catchable_type, base);
    fake_throw_info[3] = fake_field(fake_catchable_types, base);
    ULONG_PTR parameters[4] = {0x19930520, 0, reinterpret_cast<ULONG_PTR>(fake_throw_info), base};
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 4, parameters);
}

[[gnu::noinline]] void victim_msvc_throw_untyped() {
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// Inside a frame of its own that passes the fault on: the region still reports it.
void victim_declined_by_inner_frame() {
    W::try_except([](void*) { victim_write(); }, nullptr,
                  [](void*, EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; },
                  nullptr);
}

// As the event sink around a callback's region: a catch outside it, which the exception must
// not reach.
void victim_throw_past_a_catch() {
    try {
        W::guarded(event_region, [] { victim_throw(); });
    } catch (...) {
    }
}

[[gnu::noinline]] void victim_msvc_throw_bad_type() {
    // Throw information at an address where nothing is mapped.
    ULONG_PTR parameters[4] = {0x19930520, 0, unmapped_address, 0};
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 4, parameters);
}

[[gnu::noinline]] void victim_abort() {
    std::abort();
}

// Two threads that fail at once, released together.
volatile LONG waiting = 0;
void wait_for_both() {
    InterlockedIncrement(&waiting);
    while (waiting < 2)
        ;
}

DWORD WINAPI second_failure(void* run) {
    wait_for_both();
    reinterpret_cast<void (*)()>(run)();
    return 0;
}

void at_once(void (*run)()) {
    W::create_thread(second_failure, reinterpret_cast<void*>(run), false);
    second_failure(reinterpret_cast<void*>(run));
}

void victim_fatal_twice() {
    at_once([] { W::fatal_error(GetCurrentThreadId() & 1 ? L"odd thread" : L"even thread"); });
}

// An abort while the first one is being reported: the run-time library has put the default
// back for that first one.
volatile LONG aborting = 0;
DWORD WINAPI abort_meanwhile(void*) {
    while (!aborting)
        Sleep(1);
    Sleep(20);
    victim_abort();
    return 0;
}

void victim_abort_twice() {
    W::create_thread(abort_meanwhile, nullptr, false);
    aborting = 1;
    victim_abort();
}

struct with_pure_virtual {
    virtual void slot() = 0;
    void call() { slot(); }
    virtual ~with_pure_virtual() { call(); } // the derived part is gone: its slot is pure again
};
struct derived_from_pure : with_pure_virtual {
    void slot() override {}
};

[[gnu::noinline]] void victim_pure_virtual() {
    delete static_cast<with_pure_virtual*>(new derived_from_pure);
}

// A heap whose bookkeeping an overrun has destroyed, then a fault: the report must not need it.
[[gnu::noinline]] void victim_heap_overrun() {
    HANDLE heap = GetProcessHeap();
    char* blocks[16];
    for (char*& block : blocks)
        block = static_cast<char*>(HeapAlloc(heap, 0, 24));
    std::memset(blocks[0], 0xA5, 4096);
    for (int i = 1; i < 16; i += 2)
        HeapFree(heap, 0, blocks[i]);
    victim_write();
}

// A fault while this thread holds the loader lock, as inside a library's entry point: no new
// thread can start until it is let go.
void victim_loader_lock() {
    using lock_loader = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
    auto lock = reinterpret_cast<lock_loader>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
    ULONG_PTR cookie = 0;
    if (!lock || lock(0, nullptr, &cookie) != 0)
        return;
    victim_write();
}

[[gnu::noinline]] int overflow(int depth) {
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    if (depth == unlimited)
        return 0;
    return overflow(depth + 1) + frame[(depth + 1) % 512];
}

// The report as a region's handler makes it when the filter never saw the overflow's address.
void victim_overflow_report_only() {
    W::report_stack_overflow(event_region);
}

void victim_overflow() {
    sink = overflow(0);
}

DWORD WINAPI faulting_thread(void*) {
    victim_write();
    return 0;
}

void victim_thread_fault() {
    HANDLE thread = W::create_thread(faulting_thread, nullptr, false);
    W::wait_one(thread, -1);
}

[[gnu::noinline]] void victim_invalid_parameter() {
    char buffer[4];
    sink = strcpy_s(nullptr, sizeof buffer, "text"); // a null destination is refused
    // Wine's msvcrt.dll refuses it without calling the handler; do what the library would do.
    if (_invalid_parameter_handler handler = _get_invalid_parameter_handler())
        handler(nullptr, nullptr, nullptr, 0, 0);
}

[[gnu::noinline]] int deep(int depth) {
    if (depth == 0) {
        victim_write();
        return 0;
    }
    return deep(depth - 1) + static_cast<int>(depth & zero);
}

void victim_deep() {
    sink = deep(300);
}

// Reports on standard error how many workers suspend_other_threads left suspended exactly once.
volatile LONG started = 0;
DWORD WINAPI spinning_thread(void*) {
    InterlockedIncrement(&started);
    for (;;)
        sink = sink + 1;
}

void victim_suspend() {
    const int workers = 3;
    DWORD ids[workers];
    for (DWORD& id : ids)
        W::create_thread(spinning_thread, nullptr, false, &id);
    while (started < workers)
        Sleep(1);
    W::suspend_other_threads();
    int once = 0;
    for (DWORD id : ids) {
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
        if (SuspendThread(thread) == 1) // the previous count: 1 when suspended exactly once
            ++once;
        CloseHandle(thread);
    }
    char line[64];
    int length = std::snprintf(line, sizeof line, "%d of %d suspended once", once, workers);
    W::write_handle(W::std_error_handle(), line, length);
    W::terminate_process(nullptr, 0);
}

// A report far larger than a pipe holds, from a process whose other thread runs on.
void victim_fatal_large() {
    W::create_thread(spinning_thread, nullptr, false);
    static wchar_t message[40000];
    for (int i = 0; i < 39999; ++i)
        message[i] = static_cast<wchar_t>(L'a' + i % 26);
    W::fatal_error(message);
}

// Events through COM's own stub: the source lives in a second apartment of this process and
// fires at the sink's proxy; COM carries the call to this thread's apartment, where its stub calls
// the sink's Invoke. The sink is made for IDispatch itself, whose stub every system has.
struct second_apartment {
    IStream* marshalled = nullptr; // the source, for the main thread
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE fire = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

DWORD WINAPI event_source_thread(void* argument) {
    auto& a = *static_cast<second_apartment*>(argument);
    W::apartment sta;
    sta.enter(COINIT_APARTMENTTHREADED);
    auto* source = new test::event_source(IID_IDispatch);
    CoMarshalInterThreadInterfaceInStream(IID_IConnectionPointContainer,
                                          static_cast<IConnectionPointContainer*>(source),
                                          &a.marshalled);
    SetEvent(a.ready);
    // Serves the main thread's calls (Advise) until it is told to fire.
    while (MsgWaitForMultipleObjects(1, &a.fire, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    VARIANT argument_value;
    argument_value.vt = VT_I4;
    argument_value.lVal = 7;
    DISPPARAMS params{&argument_value, nullptr, 1, 0};
    HRESULT hr = source->fire(1, DISPATCH_METHOD, params);
    // Only when the fault did not end the process: what the server was told.
    char line[64];
    int length = std::snprintf(line, sizeof line, "the event returned 0x%08lx",
                               static_cast<unsigned long>(hr));
    W::write_handle(W::std_error_handle(), line, length);
    W::terminate_process(nullptr, 1);
    return 0;
}

void through_com_stub(void (*callback)()) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    W::apartment sta;
    sta.enter(COINIT_APARTMENTTHREADED);
    W::let_com_calls_fault();
    second_apartment a;
    W::create_thread(event_source_thread, &a, false);
    W::wait_one(a.ready, -1);
    IConnectionPointContainer* source = nullptr;
    CoGetInterfaceAndReleaseStream(a.marshalled, IID_IConnectionPointContainer,
                                   reinterpret_cast<void**>(&source));
    static W::event_link link;
    link = W::connect_events(
        source, IID_IDispatch,
        [callback](std::int32_t, std::int32_t, W::variant*, W::variant&) { callback(); },
        event_region);
    SetEvent(a.fire);
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
}

void victim_write_through_com_stub() {
    through_com_stub(victim_write);
}

void victim_throw_through_com_stub() {
    through_com_stub(victim_throw);
}

struct fault_case {
    const char* name;
    void (*run)();
    const wchar_t* region; // null: outside every guarded region
};

const fault_case cases[] = {
    {"ouch", victim_ouch, main_region},
    {"fatal", victim_fatal, main_region},
    {"fatal_boxed", victim_fatal_boxed, main_region},
    {"fatal_empty", victim_fatal_empty, main_region},
    {"fatal_unnamed", victim_fatal_unnamed, main_region},
    {"read", victim_read, main_region},
    {"write", victim_write, main_region},
    {"execute", victim_execute, main_region},
    {"divide", victim_divide, main_region},
    {"throw", victim_throw, main_region},
    {"throw_unguarded", victim_throw, nullptr},
    {"msvc_throw", victim_msvc_throw, main_region},
    {"msvc_throw_untyped", victim_msvc_throw_untyped, nullptr},
    {"declined_by_inner_frame", victim_declined_by_inner_frame, main_region},
    {"throw_past_a_catch", victim_throw_past_a_catch, nullptr},
    {"abort", victim_abort, main_region},
    {"abort_twice", victim_abort_twice, main_region},
    {"fatal_twice", victim_fatal_twice, main_region},
    {"fatal_large", victim_fatal_large, main_region},
    {"pure_virtual", victim_pure_virtual, main_region},
    {"msvc_throw_bad_type", victim_msvc_throw_bad_type, main_region},
    {"heap_overrun", victim_heap_overrun, main_region},
    {"loader_lock", victim_loader_lock, main_region},
    {"write_through_com_stub", victim_write_through_com_stub, nullptr},
    {"throw_through_com_stub", victim_throw_through_com_stub, nullptr},
    {"overflow", victim_overflow, event_region},
    {"overflow_unguarded", victim_overflow, nullptr},
    {"overflow_report_only", victim_overflow_report_only, nullptr},
    {"thread_fault", victim_thread_fault, main_region},
    {"invalid_parameter", victim_invalid_parameter, main_region},
    {"deep", victim_deep, main_region},
    {"suspend", victim_suspend, nullptr},
};

} // namespace

int main(int argc, char** argv) {
    TK::set_ouch_hook(W::report_ouch);
    W::install_crash_handling();
    W::process_name = L"Crash Victim";
    if (argc != 2)
        return 2;
    for (const fault_case& c : cases) {
        if (std::strcmp(c.name, argv[1]) != 0)
            continue;
        if (c.region)
            W::guarded(c.region, c.run);
        else
            c.run();
        return 1; // the fault did not end the process
    }
    return 2;
}
