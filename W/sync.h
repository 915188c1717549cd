#pragma once

#include "TK/no_copy.h"

#include <windows.h>

namespace W {

// Base of the waitable kernel-object wrappers; owns its handle.
class sync_object : TK::no_copy {
public:
    virtual ~sync_object();
    virtual void signal() = 0;

    HANDLE handle() const { return handle_; }

protected:
    explicit sync_object(HANDLE handle) : handle_(handle) {}

private:
    HANDLE handle_;
};

// An unnamed event, initially not signalled. Creating, setting, resetting and closing it cannot
// fail as far as its users are concerned: a failure is an assertion.
class event : public sync_object {
public:
    explicit event(bool manual_reset);

    void signal() override;
    void reset();
};

// A CRITICAL_SECTION; re-entrant for the thread that holds it.
class critical_section : TK::no_copy {
public:
    critical_section();
    ~critical_section();

    void lock();
    bool try_lock();
    void unlock();

private:
    CRITICAL_SECTION section_;
};

// Holds a critical section from construction until unlock() or destruction. One thread only.
class scoped_lock : TK::no_copy {
public:
    explicit scoped_lock(critical_section& section);
    ~scoped_lock();

    void unlock();

private:
    critical_section* held_ = nullptr;
};

// Where this module reports a failed call: "OUCH at W/sync:<site>". Hosts match these texts byte
// for byte, so the numbers are fixed names, not line numbers.
namespace sync_site {
inline constexpr const wchar_t* source = L"W/sync";
enum : int { create_failed = 12, close_failed = 18, signal_failed = 84, reset_failed = 101 };
} // namespace sync_site

} // namespace W
