#include "W/sync.h"

#include "TK/ouch.h"

namespace W {

// Where this module reports a failed call: "OUCH at W/sync:<site>". Hosts match these texts byte
// for byte, so the numbers are fixed names, not line numbers.
namespace {
const wchar_t report_source[] = L"W/sync";
enum site : int { close_failed = 18, create_failed = 12, signal_failed = 84, reset_failed = 101 };
} // namespace

sync_object::~sync_object() {
    if (!CloseHandle(handle_))
        TK::ouch(report_source, close_failed);
}

static HANDLE create_event(bool manual_reset) {
    HANDLE h = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
    if (!h)
        TK::ouch(report_source, create_failed);
    return h;
}

event::event(bool manual_reset) : sync_object(create_event(manual_reset)) {}

void event::signal() {
    if (!SetEvent(handle()))
        TK::ouch(report_source, signal_failed);
}

void event::reset() {
    if (!ResetEvent(handle()))
        TK::ouch(report_source, reset_failed);
}

critical_section::critical_section() {
    InitializeCriticalSection(&section_);
}

critical_section::~critical_section() {
    DeleteCriticalSection(&section_);
}

void critical_section::lock() {
    EnterCriticalSection(&section_);
}

bool critical_section::try_lock() {
    return TryEnterCriticalSection(&section_) != 0;
}

void critical_section::unlock() {
    LeaveCriticalSection(&section_);
}

scoped_lock::scoped_lock(critical_section& section) {
    section.lock();
    held_ = &section;
}

scoped_lock::~scoped_lock() {
    unlock();
}

void scoped_lock::unlock() {
    if (held_) {
        held_->unlock();
        held_ = nullptr;
    }
}

} // namespace W
