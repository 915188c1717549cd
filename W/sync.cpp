#include "W/sync.h"

#include "TK/ouch.h"

namespace W {

// Line numbers name the failing call in assertion reports; they are fixed, not the source lines.

sync_object::~sync_object() {
    if (!CloseHandle(handle_))
        TK::ouch(L"W/sync", 18);
}

static HANDLE create_event(bool manual_reset) {
    HANDLE h = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
    if (!h)
        TK::ouch(L"W/sync", 12);
    return h;
}

event::event(bool manual_reset) : sync_object(create_event(manual_reset)) {}

void event::signal() {
    if (!SetEvent(handle()))
        TK::ouch(L"W/sync", 84);
}

void event::reset() {
    if (!ResetEvent(handle()))
        TK::ouch(L"W/sync", 101);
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
