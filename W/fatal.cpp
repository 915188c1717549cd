#include "W/fatal.h"

#include "W/eventlog.h"
#include "W/handle.h"
#include "W/message_box.h"
#include "W/stack_trace.h"
#include "W/thread.h"

namespace W {

const wchar_t* process_name = nullptr;

namespace {

// A report of 256 frames with long names fits; what does not is left out.
constexpr int report_units = 1 << 17;
wchar_t report_storage[report_units];
report_text report(report_storage, report_units);
// Its UTF-8 for standard error: at most three bytes per unit (a pair gives four for two).
char report_bytes[3 * report_units];

// How long the way out waits for a thread of its own: one writing to standard error (a pipe that
// nobody reads would keep it forever), or one that is to show the message box (it cannot start
// while this thread holds the loader lock). Long enough for a reader that is merely slow.
constexpr int helper_wait_ms = 5000;

// The thread that owns the report and the one thread that works for it (0: none).
volatile LONG reporter = 0;
volatile LONG helper = 0;

// How far the report got: a failure inside it repeats none of the steps begun.
enum : LONG { composing, logging, writing, boxing };
volatile LONG stage = composing;
// The steps of the end after a failed report, counted as they begin.
volatile LONG emergency_steps = 0;

[[noreturn]] void end_process(UINT exit_code) {
    terminate_process(nullptr, exit_code);
    for (;;) // TerminateProcess of the caller's own process does not come back
        Sleep(INFINITE);
}

void log_event() {
    if (!process_name)
        return;
    event_log log(process_name);
    if (!log.registered())
        return;
    // A text longer than the log takes is cut there, in place: the report ends with this step.
    int length = event_string_length(report.c_str(), report.length());
    wchar_t* cut = report_storage + length;
    wchar_t kept = *cut;
    *cut = 0;
    const wchar_t* strings[1] = {report_storage};
    log.report(EVENTLOG_ERROR_TYPE, 0, 0, 1, strings);
    *cut = kept;
}

// A thread of the way out: it starts what it was made for only if the caller still waits.
enum : LONG { pending, started, abandoned };

struct standard_error_write {
    HANDLE handle;
    int count;
    volatile LONG state;
    bool failed;
};

void write_bytes(standard_error_write& w) {
    const char* next = report_bytes;
    int left = w.count;
    while (left > 0) {
        int done = write_handle(w.handle, next, left);
        if (done <= 0) {
            w.failed = true;
            return;
        }
        next += done;
        left -= done;
    }
}

DWORD WINAPI writer_routine(void* argument) {
    auto& w = *static_cast<standard_error_write*>(argument);
    if (InterlockedCompareExchange(&w.state, started, pending) == pending)
        write_bytes(w);
    return 0;
}

HANDLE start_helper(thread_routine routine, void* argument) {
    DWORD id = 0;
    HANDLE thread = create_thread(routine, argument, true, &id);
    if (thread) {
        helper = static_cast<LONG>(id);
        ResumeThread(thread);
    }
    return thread;
}

standard_error_write prepare_write(HANDLE handle) {
    int count = utf8_of(report.c_str(), report.length(), report_bytes, sizeof report_bytes);
    return standard_error_write{handle, count, pending, false};
}

// Suspends the other threads, then writes the report to standard error on a thread of its own
// and waits a bounded time: a pipe that nobody reads must not keep the process from ending.
// False when the write failed (a broken standard error): the report then still needs a reader.
bool write_standard_error(HANDLE handle) {
    standard_error_write w = prepare_write(handle);
    HANDLE thread = start_helper(writer_routine, &w);
    suspend_other_threads(static_cast<DWORD>(helper));
    if (!thread) {
        write_bytes(w);
        return !w.failed;
    }
    if (!wait_one(thread, helper_wait_ms) &&
        InterlockedCompareExchange(&w.state, abandoned, pending) == pending)
        write_bytes(w); // the writer never started (the loader lock is ours): write it here
    return !w.failed;
}

volatile LONG box_state = pending;

// Runs with every other thread stopped, so nothing else of the process moves while the box is open.
DWORD WINAPI message_box_routine(void*) {
    if (InterlockedCompareExchange(&box_state, started, pending) != pending)
        return 0;
    suspend_other_threads();
    int button = message_box(nullptr, report.c_str(), L"Fatal Error");
    end_process(button == 0 ? message_box_failed_exit_code : fatal_exit_code);
}

void show_message_box() {
    HANDLE thread = start_helper(message_box_routine, nullptr);
    if (!thread)
        message_box_routine(nullptr);
    // Once started, the routine suspends this thread and ends the process. A thread that has not
    // started in time never will (this thread holds the loader lock): the box is given up.
    if (!wait_one(thread, helper_wait_ms) &&
        InterlockedCompareExchange(&box_state, abandoned, pending) != pending)
        wait_one(thread, -1);
}

// The report failed on its own thread: what it holds so far goes out on the channels not yet
// begun, standard error first (it needs the least), and the process ends. A failure in one of
// these steps comes back here and goes on with the next one. No thread is started here: with
// the heap broken, a new thread can fail in its own start while it holds the loader lock, and
// everything after would wait for that lock.
[[noreturn]] void end_failed_report() {
    for (;;) {
        switch (InterlockedIncrement(&emergency_steps)) {
        case 1:
            if (stage < writing) {
                if (HANDLE error = std_error_handle()) {
                    standard_error_write w = prepare_write(error);
                    write_bytes(w);
                }
            }
            break;
        case 2:
            if (stage < logging)
                log_event();
            break;
        case 3:
            suspend_other_threads();
            break;
        default:
            end_process(message_box_failed_exit_code);
        }
    }
}

} // namespace

report_text& begin_report() {
    auto self = static_cast<LONG>(GetCurrentThreadId());
    LONG owner = InterlockedCompareExchange(&reporter, self, 0);
    if (owner == 0)
        return report;
    if (owner == self || helper == self)
        end_failed_report();
    for (;;) // another thread reports: it suspends this one and ends the process
        Sleep(INFINITE);
}

void report_ouch(const wchar_t* file, int line) {
    report_text& text = begin_report();
    text.append(L"OUCH at ").append(file).append(L':').append_decimal(line).append(L"\n\n");
    append_stack_trace(text);
    deliver_report();
}

void fatal_error_with_trace(const wchar_t* message) {
    report_text& text = begin_report();
    text.append(message).append(L"\n\n");
    append_stack_trace(text);
    deliver_report();
}

void fatal_error(const wchar_t* message) {
    begin_report().append(message);
    deliver_report();
}

void deliver_report() {
    stage = logging;
    log_event();
    stage = writing;
    HANDLE error = std_error_handle();
    if (!error || !write_standard_error(error)) {
        stage = boxing;
        show_message_box();
    }
    suspend_other_threads();
    end_process(fatal_exit_code);
}

} // namespace W
