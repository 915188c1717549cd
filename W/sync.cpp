/*
 * Wraps Win32 events and critical sections in owning objects. A failed event call is reported to
 * TK::ouch under its fixed site number, while the critical-section calls report nothing. A
 * scoped_lock borrows the section it is given, so that section must outlive it.
 */
#include "W/sync.h"

#include "TK/ouch.h"

namespace W {

sync_object::~sync_object() {
    if (!CloseHandle(handle_))
        TK::ouch(sync_site::source, sync_site::close_failed);
}

static HANDLE create_event(bool manual_reset) {
    HANDLE h = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
    if (!h)
        TK::ouch(sync_site::source, sync_site::create_failed);
    return h;
}

event::event(bool manual_reset) : sync_object(create_event(manual_reset)) {}

void event::signal() {
    if (!SetEvent(handle()))
        TK::ouch(sync_site::source, sync_site::signal_failed);
}

void event::reset() {
    if (!ResetEvent(handle()))
        TK::ouch(sync_site::source, sync_site::reset_failed);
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
    // Clearing held_ after the release lets the destructor run harmlessly after an explicit
    // unlock(): the section is left once per scoped_lock.
    if (held_) {
        held_->unlock();
        held_ = nullptr;
    }
}

} // namespace W
