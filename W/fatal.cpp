#include "W/fatal.h"

#include "TK/text_buffer.h"
#include "W/eventlog.h"
#include "W/handle.h"
#include "W/message_box.h"
#include "W/stack_trace.h"
#include "W/thread.h"

#include <cwchar>

namespace W {

const wchar_t* process_name = nullptr;

[[noreturn]] static void end_process(UINT exit_code) {
    terminate_process(nullptr, exit_code);
    for (;;) // TerminateProcess of the caller's own process does not come back
        Sleep(INFINITE);
}

void report_ouch(const wchar_t* file, int line) {
    TK::wide_text_buffer text;
    text.append(L"OUCH at ").append(file).append(L':').append_decimal(line);
    fatal_error_with_trace(text.c_str());
}

void fatal_error_with_trace(const wchar_t* message) {
    TK::wide_text_buffer text;
    text.append(message).append(L"\n\n");
    append_stack_trace(text);
    fatal_error(text.data() ? text.c_str() : L"");
}

static void log_event(const wchar_t* message) {
    if (!process_name)
        return;
    event_log log(process_name);
    if (log.registered())
        log.report(EVENTLOG_ERROR_TYPE, 0, 0, 1, &message);
}

// Runs with every other thread stopped, so nothing else of the process moves while the box is open.
static DWORD WINAPI message_box_routine(void* message) {
    suspend_other_threads();
    int button = message_box(nullptr, static_cast<const wchar_t*>(message), L"Fatal Error");
    end_process(button == 0 ? message_box_failed_exit_code : fatal_exit_code);
}

void fatal_error(const wchar_t* message) {
    log_event(message);
    if (HANDLE error = std_error_handle()) {
        TK::text_buffer bytes;
        bytes.append_utf16(message, static_cast<int>(std::wcslen(message)));
        write_handle(error, bytes.data() ? bytes.data() : "", bytes.length());
    } else if (HANDLE thread =
                   create_thread(message_box_routine, const_cast<wchar_t*>(message), false)) {
        wait_one(thread, -1);
    } else {
        message_box_routine(const_cast<wchar_t*>(message));
    }
    suspend_other_threads();
    end_process(fatal_exit_code);
}

} // namespace W
