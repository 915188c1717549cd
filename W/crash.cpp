#include "W/crash.h"

#include "W/fatal.h"
#include "W/guard.h"
#include "W/seh_frame.h"
#include "W/stack_trace.h"

#include <cxxabi.h>
#include <dbghelp.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace W {
namespace {

// Written by the filter on the exhausted stack, read by the report after unwinding.
volatile std::uint64_t saved_overflow_address = 0;

const wchar_t top_level_context[] = L"<unhandled_exception_filter>";
constexpr DWORD msvc_cpp_exception = 0xE06D7363;

std::uintptr_t instruction_pointer(const CONTEXT& context) {
#ifdef _WIN64
    return context.Rip;
#else
    return context.Eip;
#endif
}

// Fields of the run-time library's throw information are pointers on x86 and offsets from the
// image base (the fourth exception parameter) on x64.
const char* msvc_field(const EXCEPTION_RECORD& record, const std::int32_t* field) {
    if (*field == 0)
        return nullptr;
#ifdef _WIN64
    if (record.NumberParameters < 4 || record.ExceptionInformation[3] == 0)
        return nullptr;
    return reinterpret_cast<const char*>(record.ExceptionInformation[3] +
                                         static_cast<std::uint32_t>(*field));
#else
    (void)record;
    return reinterpret_cast<const char*>(
        static_cast<std::uintptr_t>(static_cast<std::uint32_t>(*field)));
#endif
}

// The decorated name of the first catchable type of a thrown object, or null.
const char* msvc_type_name(const EXCEPTION_RECORD& record) {
    if (record.NumberParameters < 3 || record.ExceptionInformation[2] == 0)
        return nullptr;
    // throw information: attributes, unwind, forward compatibility, catchable-type array
    auto throw_info = reinterpret_cast<const std::int32_t*>(record.ExceptionInformation[2]);
    auto types = reinterpret_cast<const std::int32_t*>(msvc_field(record, throw_info + 3));
    if (!types || types[0] < 1)
        return nullptr;
    // catchable type: properties, type descriptor, ...
    auto first = reinterpret_cast<const std::int32_t*>(msvc_field(record, types + 1));
    if (!first)
        return nullptr;
    const char* descriptor = msvc_field(record, first + 1);
    // type descriptor: vtable pointer, spare pointer, decorated name (".?AV...")
    return descriptor ? descriptor + 2 * sizeof(void*) : nullptr;
}

// The readable name of the thrown type, read from the record's throw information. Called inside
// a frame that takes an access violation: the pointers come from whoever raised the exception.
struct msvc_type_lookup {
    const EXCEPTION_RECORD* record;
    char readable[1024];
    bool found;
};

void look_up_msvc_type(void* argument) {
    auto& lookup = *static_cast<msvc_type_lookup*>(argument);
    const char* name = msvc_type_name(*lookup.record);
    if (!name)
        return;
    if (!UnDecorateSymbolName(name + 1, lookup.readable, sizeof lookup.readable,
                              UNDNAME_32_BIT_DECODE | UNDNAME_NO_ARGUMENTS)) {
        std::strncpy(lookup.readable, name, sizeof lookup.readable - 1);
        lookup.readable[sizeof lookup.readable - 1] = 0;
    }
    lookup.found = true;
}

LONG take_access_violation(void*, EXCEPTION_POINTERS* pointers) {
    return pointers->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION
               ? EXCEPTION_EXECUTE_HANDLER
               : EXCEPTION_CONTINUE_SEARCH;
}

void describe_msvc_exception(report_text& text, const EXCEPTION_RECORD& record) {
    text.append(L"C++ exception");
    msvc_type_lookup lookup{&record, {}, false};
    // Type information that points at nothing is no type information.
    if (!try_except(look_up_msvc_type, &lookup, take_access_violation, nullptr) || !lookup.found) {
        text.append(L" (no type info)");
        return;
    }
    text.append(L" (").append_utf8(lookup.readable).append(L')');
}

void describe_exception(report_text& text, const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        ULONG_PTR kind = record.ExceptionInformation[0];
        text.append(L"Access Violation ");
        text.append(kind == 0 ? L"reading" : kind == 1 ? L"writing" : L"accessing");
        text.append(L" address ");
        append_address(text, record.ExceptionInformation[1]);
    } else if (record.ExceptionCode == msvc_cpp_exception) {
        describe_msvc_exception(text, record);
    } else {
        append_hex8(text, record.ExceptionCode);
    }
}

// Common end of every crash report, whose fixed part is written: the stack walk comes last, so
// that a report failing in the debug-help library still says what happened and where.
[[noreturn]] void finish_crash_report(report_text& text, const CONTEXT* context) {
    crash_lock.lock(); // kept: the report ends the process
    HANDLE process = GetCurrentProcess();
    DWORD status = load_symbols(process);
    if (status != 0) {
        text.append(L"Failed: ");
        append_hex8(text, status);
        text.append(L'!');
    } else {
        walk_stack(text, context, process, GetCurrentThread());
        SymCleanup(process);
    }
    deliver_report();
}

void start_crash_report(report_text& text, const wchar_t* context) {
    text.append(L"Unhandled exception in ").append(context).append(L":\n\n");
}

bool is_gcc_throw(const EXCEPTION_RECORD& record) {
    return (record.ExceptionCode & 0x20FFFFFFu) == 0x20474343u &&
           !(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE);
}

LONG WINAPI top_level_filter(EXCEPTION_POINTERS* pointers) {
    const wchar_t* context = guarded_context();
    return guarded_filter(context ? context : top_level_context, pointers);
}

// The readable form of a mangled name, demangled into storage of the caller's (the report may
// be made because the heap broke); the name as it is when it cannot be demangled.
extern "C" int __gcclibcxx_demangle_callback(const char* mangled,
                                             void (*sink)(const char*, std::size_t, void*),
                                             void* opaque);

void append_demangled(report_text& text, const char* mangled) {
    char readable[1024] = {};
    struct fill {
        char* next;
        char* end;
    } out{readable, readable + sizeof readable - 1};
    auto sink = [](const char* piece, std::size_t length, void* opaque) {
        auto& o = *static_cast<fill*>(opaque);
        for (std::size_t i = 0; i < length && o.next < o.end; ++i)
            *o.next++ = piece[i];
    };
    if (__gcclibcxx_demangle_callback(mangled, sink, &out) == 0)
        text.append_utf8(readable);
    else
        text.append_utf8(mangled);
}

[[noreturn]] void report_uncaught_exception() {
    std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        std::abort(); // terminate without an exception: the abort report tells it
    report_text& text = begin_report();
    const wchar_t* context = guarded_context();
    start_crash_report(text, context ? context : top_level_context);
    text.append(L"C++ exception (");
    append_demangled(text, type->name());
    text.append(L")\n\nStack trace:\n");
    CONTEXT here;
    capture_own_context(&here);
    finish_crash_report(text, &here);
}

void report_abort(int) {
    // The run-time library puts the default back before it calls the handler: an abort on
    // another thread meanwhile would end the process at once, without a report, with exit
    // code 3. With the handler back it waits in its own report until this one ends the process.
    std::signal(SIGABRT, report_abort);
    fatal_error_with_trace(L"Abort");
}

} // namespace

void install_crash_handling() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::signal(SIGABRT, report_abort);
    SetUnhandledExceptionFilter(top_level_filter);
    std::set_terminate(report_uncaught_exception);
}

LONG crash_filter(const wchar_t* context, EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (record.ExceptionCode == STATUS_STACK_OVERFLOW) {
        // No stack left here: remember where it happened and let the region's handler report.
        saved_overflow_address = instruction_pointer(*pointers->ContextRecord);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    report_text& text = begin_report();
    start_crash_report(text, context);
    describe_exception(text, record);
    text.append(L"\n\nStack trace:\n");
    finish_crash_report(text, pointers->ContextRecord);
}

LONG guarded_filter(const wchar_t* context, EXCEPTION_POINTERS* pointers) {
    // A C++ exception that nothing catches: let the throw come back so that std::terminate runs,
    // where the exception's type is still known.
    if (is_gcc_throw(*pointers->ExceptionRecord))
        return EXCEPTION_CONTINUE_EXECUTION;
    return crash_filter(context, pointers);
}

void report_stack_overflow(const wchar_t* context) {
    report_text& text = begin_report();
    start_crash_report(text, context);
    text.append(L"Stack overflow");
    auto address = static_cast<std::uintptr_t>(saved_overflow_address);
    if (address != 0) {
        text.append(L" at ");
        append_address(text, address);
        text.append(L' ');
        crash_lock.lock(); // kept: the report ends the process
        HANDLE process = GetCurrentProcess();
        if (load_symbols(process) == 0) {
            describe_address(text, process, debug_address(address));
            SymCleanup(process);
        }
    }
    deliver_report();
}

} // namespace W

// What a call through a pure virtual slot calls (a destructor or constructor calling a virtual of
// a class whose own part is gone or not there yet). The library's own prints a line and
// terminates without an exception, which would leave the report saying only "Abort".
extern "C" void __cxa_pure_virtual() {
    W::fatal_error_with_trace(L"Pure virtual call");
}
