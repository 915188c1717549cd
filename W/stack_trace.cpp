/*
 * Writes the calling thread's stack into a report text by means of the debug-help library.
 * append_stack_trace takes crash_lock, has load_symbols open a symbol session and register the
 * process's modules, captures the registers and lets walk_stack print one line per frame, with
 * names from describe_address. The session must be open before the walk and is closed after it.
 */
#include "W/stack_trace.h"

#include "TK/format.h"

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cstring>

// The narrow Toolhelp module walk: the debug-help calls below take narrow paths.
#undef Module32First
#undef Module32Next

namespace W {

// The debug-help library is single-threaded. load_symbols, describe_address and walk_stack do not
// take this lock themselves, so their callers must see to it that no other thread is using the
// library.
critical_section crash_lock;

namespace {

void append_hex_digits(report_text& text, std::uint32_t value) {
    char digits[9] = {};
    TK::format_hex(digits, value, 8);
    text.append_ascii(digits);
}

bool module_known(HANDLE process, DWORD64 base) {
    IMAGEHLP_MODULE64 info{};
    info.SizeOfStruct = sizeof info;
    return SymGetModuleInfo64(process, base, &info) != FALSE;
}

void load_module(HANDLE process, const tagMODULEENTRY32& module) {
    char path[MAX_PATH];
    std::strcpy(path, module.szExePath);
    std::size_t length = std::strlen(path);
    // Widened the same way as the addresses looked up later; otherwise an x86 module in the upper
    // half of the address space would not be found.
    DWORD64 base = debug_address(reinterpret_cast<std::uintptr_t>(module.modBaseAddr));
    // Prefer a program database beside the image; fall back to the image itself, whose debug
    // directory names its program database too. A result of 0 means "loaded already" only when
    // the module is there: Wine's library refuses a program database given as the image with 0
    // and no error code.
    if (length >= 4 && path[length - 4] == '.') {
        // Only a three-character extension is replaced, so the path keeps its length: in
        // "C:\a\tool.exe" (13 characters) the dot is at 9 and "pdb" goes to 10.
        std::strcpy(path + length - 3, "pdb");
        if (SymLoadModuleEx(process, nullptr, path, module.szModule, base, module.modBaseSize,
                            nullptr, 0) != 0 ||
            (GetLastError() == 0 && module_known(process, base)))
            return;
    }
    SymLoadModuleEx(process, nullptr, module.szExePath, module.szModule, base, module.modBaseSize,
                    nullptr, 0);
}

} // namespace

std::uint64_t debug_address(std::uintptr_t address) {
#ifdef _WIN64
    return address;
#else
    // Sign-extended, as the library expects of 32-bit addresses: 0x80001000 becomes
    // 0xFFFFFFFF80001000, while 0x00401000 keeps its value.
    return static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<std::int32_t>(address)));
#endif
}

void append_hex8(report_text& text, std::uint32_t value) {
    text.append(L"0x");
    append_hex_digits(text, value);
}

void append_address(report_text& text, std::uintptr_t address) {
    text.append(L"0x");
#ifdef _WIN64
    append_hex_digits(text, static_cast<std::uint32_t>(address >> 32));
#endif
    append_hex_digits(text, static_cast<std::uint32_t>(address));
}

// Returns the error code when no session could be opened. Once one is open the answer is 0, even
// if the modules cannot be listed: the trace then still has its addresses. After 0 the caller owes
// a SymCleanup.
DWORD load_symbols(HANDLE process) {
    // Symbols of a module are read when an address first falls into it, not for every module.
    SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS);
    if (!SymInitialize(process, nullptr, FALSE))
        return GetLastError();
    DWORD process_id = GetProcessId(process);
    if (process_id == 0)
        return 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_id);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    tagMODULEENTRY32 module{};
    module.dwSize = sizeof module;
    for (BOOL more = Module32First(snapshot, &module); more; more = Module32Next(snapshot, &module))
        load_module(process, module);
    CloseHandle(snapshot);
    return 0;
}

#ifndef _WIN64
[[gnu::noinline]] void capture_own_context(CONTEXT* context) {
    // Fields that the capture does not fill in then read as zero.
    ZeroMemory(context, sizeof *context);
    RtlCaptureContext(context);
}
#endif

void describe_address(report_text& text, HANDLE process, std::uint64_t address,
                      bool return_address) {
    // A call can be the last instruction of its function, so its return address may already belong
    // to the next one. For a return to 0x402000 the lookup uses 0x401FFF, inside the call. If that
    // function starts at 0x401F00, the displacement 0xFF gets the 1 back below and 0x100 is
    // printed.
    const std::uint64_t lookup = return_address ? address - 1 : address;
    IMAGEHLP_MODULE64 module{};
    module.SizeOfStruct = sizeof module;
    if (SymGetModuleInfo64(process, lookup, &module)) {
        const char* name = module.ImageName;
        for (const char* c = module.ImageName; *c; ++c)
            if (*c == '\\' || *c == '/')
                name = c + 1;
        text.append_utf8(name);
    } else {
        text.append(L"<unknown>");
    }
    text.append(L'!');

    // SYMBOL_INFO ends in the first character of the name and the library writes the rest behind
    // it; the union provides that room with the alignment of the structure.
    union {
        SYMBOL_INFO info;
        char room[sizeof(SYMBOL_INFO) + 1024 + 1];
    } symbol;
    std::memset(&symbol, 0, sizeof symbol);
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol.info.MaxNameLen = 1024;
    DWORD64 displacement = 0;
    if (SymFromAddr(process, lookup, &displacement, &symbol.info)) {
        char scratch[32];
        text.append_utf8(symbol.info.Name);
        text.append(L" + ").append_ascii(
            TK::uint64_text(scratch, displacement + (return_address ? 1 : 0)));
    } else {
        text.append(L"<unknown>");
    }
}

void walk_stack(report_text& text, const CONTEXT* context, HANDLE process, HANDLE thread) {
    CONTEXT walked = *context; // the walk rewrites the record it is given
    STACKFRAME64 frame{};
#ifdef _WIN64
    const DWORD machine = IMAGE_FILE_MACHINE_AMD64;
    frame.AddrPC.Offset = walked.Rip;
    frame.AddrFrame.Offset = walked.Rbp;
    frame.AddrStack.Offset = walked.Rsp;
#else
    const DWORD machine = IMAGE_FILE_MACHINE_I386;
    frame.AddrPC.Offset = walked.Eip;
    frame.AddrFrame.Offset = walked.Ebp;
    frame.AddrStack.Offset = walked.Esp;
#endif
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrReturn.Mode = AddrModeFlat;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Mode = AddrModeFlat;
    frame.AddrBStore.Mode = AddrModeFlat;
    for (int count = 0;; ++count) {
        if (!StackWalk64(machine, process, thread, &frame, &walked, nullptr,
                         SymFunctionTableAccess64, SymGetModuleBase64, nullptr))
            return;
        // Bounds the trace when a damaged stack leads the walk in circles. The test comes after
        // the step, so a stack of exactly 256 frames ends without the dots.
        if (count == 256) {
            text.append(L"...\n");
            return;
        }
        auto pc = static_cast<std::uintptr_t>(frame.AddrPC.Offset);
        append_address(text, pc);
        text.append(L' ');
        // Every frame after the first is known by the address its call returns to.
        describe_address(text, process, debug_address(pc), count > 0);
        text.append(L'\n');
    }
}

void append_stack_trace(report_text& text) {
    // Held until the function returns, so that the whole session, from load_symbols to SymCleanup,
    // belongs to one thread.
    scoped_lock lock(crash_lock);
    HANDLE process = GetCurrentProcess();
    HANDLE thread = GetCurrentThread();
    text.append(L"Stack trace:\n");
    DWORD status = load_symbols(process);
    if (status != 0) {
        text.append(L"Failed: ").append_decimal(static_cast<std::int32_t>(status)).append(L'!');
        return;
    }
    CONTEXT context;
    capture_own_context(&context);
    walk_stack(text, &context, process, thread);
    // Without this, a later trace could not properly initialise a session for the same process
    // handle.
    SymCleanup(process);
}

} // namespace W
