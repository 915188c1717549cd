#include "W/seh_frame.h"

#include <cstdlib>

namespace {

// What the frame's handler needs; its address sits in the frame itself.
struct frame_data {
    W::exception_filter filter;
    void* filter_argument;
#ifndef _WIN64
    void* resume[5]; // __builtin_setjmp buffer
#endif
};

// The part of the frame's handler common to both widths: true when the filter chose to handle
// the exception (the handler then unwinds to the frame), else the handler answers `answer`.
bool filter_handles(const frame_data& data, EXCEPTION_RECORD* record, CONTEXT* context,
                    EXCEPTION_DISPOSITION& answer) {
    answer = ExceptionContinueSearch;
    if (record->ExceptionFlags & EXCEPTION_UNWIND)
        return false; // nothing of ours to clean up
    EXCEPTION_POINTERS pointers{record, context};
    LONG verdict = data.filter(data.filter_argument, &pointers);
    if (verdict == EXCEPTION_CONTINUE_EXECUTION)
        answer = ExceptionContinueExecution;
    return verdict == EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

#ifdef _WIN64

// seh_frame_x64.S: calls body(argument) in a function whose unwind information names
// cv_frame_handler; keeps `data` at 32 bytes above its stack pointer. Returns 1 after the body,
// 0 when the handler unwound to it.
extern "C" int cv_framed_call(void (*body)(void*), void* argument, frame_data* data);
extern "C" char cv_framed_call_resume[];

extern "C" EXCEPTION_DISPOSITION cv_frame_handler(EXCEPTION_RECORD* record, void* frame,
                                                  CONTEXT* context, DISPATCHER_CONTEXT* dispatch) {
    const frame_data& data = **reinterpret_cast<frame_data**>(static_cast<char*>(frame) + 32);
    EXCEPTION_DISPOSITION answer;
    if (!filter_handles(data, record, context, answer))
        return answer;
    RtlUnwindEx(frame, cv_framed_call_resume, record, nullptr, context, dispatch->HistoryTable);
    std::abort(); // the unwind does not come back
}

namespace W {

bool try_except(void (*body)(void*), void* argument, exception_filter filter,
                void* filter_argument) {
    frame_data data{filter, filter_argument};
    return cv_framed_call(body, argument, &data) != 0;
}

} // namespace W

#else

namespace {

// An exception registration record on the thread's chain. The dispatcher hands the record's
// address to the handler.
struct registration {
    registration* next;
    void* handler;
    frame_data* data;
};

// Takes the record off the chain however the body is left, a C++ exception included.
struct unlink {
    registration* record;
    ~unlink() { W::set_exception_chain(record->next); }
};

extern "C" EXCEPTION_DISPOSITION __cdecl cv_frame_handler(EXCEPTION_RECORD* record, void* frame,
                                                          CONTEXT* context, void*) {
    frame_data& data = *static_cast<registration*>(frame)->data;
    EXCEPTION_DISPOSITION answer;
    if (!filter_handles(data, record, context, answer))
        return answer;
    // The inner frames' handlers run their unwinding and leave the chain at this record; then
    // back into try_except, which takes the record off.
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(data.resume, 1);
}

} // namespace

namespace W {

void* exception_chain() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void set_exception_chain(void* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

bool try_except(void (*body)(void*), void* argument, exception_filter filter,
                void* filter_argument) {
    frame_data data{filter, filter_argument, {}};
    registration record{static_cast<registration*>(exception_chain()),
                        reinterpret_cast<void*>(cv_frame_handler), &data};
    if (__builtin_setjmp(data.resume) != 0) {
        set_exception_chain(record.next);
        return false;
    }
    set_exception_chain(&record);
    unlink off{&record};
    body(argument);
    return true;
}

} // namespace W

#endif
