/*
 * Tests the event, critical section and scoped lock wrappers. Events are observed by waits with a
 * zero timeout, failures through the assertion hook, and lock ownership by asking a second thread.
 */
#include "W/sync.h"

#include "W/handle.h"
#include "ouch_catcher.h"

#include <gtest/gtest.h>

namespace {

TEST(event, manual_reset_stays_signalled_until_reset_and_auto_reset_is_consumed_by_a_wait) {
    for (bool manual : {true, false}) {
        W::event e(manual);
        EXPECT_FALSE(W::wait_one(e.handle(), 0)) << manual;
        e.signal();
        EXPECT_TRUE(W::wait_one(e.handle(), 0)) << manual;
        // The first wait consumes an auto-reset signal, so only the manual-reset event satisfies
        // this second one.
        EXPECT_EQ(W::wait_one(e.handle(), 0), manual) << manual;
        e.reset();
        EXPECT_FALSE(W::wait_one(e.handle(), 0)) << manual;
    }
}

TEST(event, a_failing_system_call_is_an_assertion_with_its_fixed_line) {
    ouch_catcher catcher;
    struct row {
        const char* call;
        void (*act)(W::event&);
        int site;
    } rows[] = {
        {"signal", [](W::event& e) { e.signal(); }, W::sync_site::signal_failed},
        {"reset", [](W::event& e) { e.reset(); }, W::sync_site::reset_failed},
        {"destroy", [](W::event& e) { delete &e; }, W::sync_site::close_failed},
    };
    for (const row& r : rows) {
        // On the heap because the "destroy" row deletes it; a local object would be destroyed
        // again at the end of its scope.
        auto e = new W::event(true);
        CloseHandle(e->handle()); // behind the wrapper's back: every later call on it fails
        // The hook jumps out of the failing call, so control returns here with the site it
        // recorded.
        EXPECT_EQ(catcher.where([&] { r.act(*e); }), site_text(W::sync_site::source, r.site))
            << r.call;
        // The wrapper is left half-destroyed on purpose; its handle is gone already.
    }
}

// A critical section lets its owning thread enter again, so only another thread can tell whether
// it is held. The answer travels as the exit code: 1 for entered, 0 for held.
DWORD WINAPI try_from_other_thread(void* section) {
    W::critical_section& s = *static_cast<W::critical_section*>(section);
    if (!s.try_lock())
        return 0;
    s.unlock();
    return 1;
}

bool free_for_other_threads(W::critical_section& section) {
    HANDLE thread = CreateThread(nullptr, 0, try_from_other_thread, &section, 0, nullptr);
    // The exit code is meaningful only after the thread has ended.
    W::wait_one(thread, -1);
    DWORD entered = 0;
    GetExitCodeThread(thread, &entered);
    CloseHandle(thread);
    return entered == 1;
}

TEST(scoped_lock, unlock_twice_leaves_the_section_once_and_the_destructor_does_nothing_more) {
    W::critical_section section;
    section.lock(); // an outer hold that a second leave would wrongly release
    {
        W::scoped_lock lock(section);
        EXPECT_FALSE(free_for_other_threads(section));
        lock.unlock();
        // The hold count goes from 1 to 2 with the scoped lock and back to 1 with the first
        // unlock. If this call left again, it would reach 0 and the other thread would get in.
        lock.unlock();
        EXPECT_FALSE(free_for_other_threads(section));
    }
    EXPECT_FALSE(free_for_other_threads(section));
    section.unlock();
    EXPECT_TRUE(free_for_other_threads(section));
}

TEST(scoped_lock, an_exception_passing_through_releases_the_section) {
    W::critical_section section;
    try {
        W::scoped_lock lock(section);
        throw 1;
    } catch (int) {
    }
    // Runs after unwinding has destroyed the lock; a section still held would make the other
    // thread's attempt fail.
    EXPECT_TRUE(free_for_other_threads(section));
}

} // namespace
