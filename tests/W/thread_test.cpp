/*
 * Tests creating, listing and suspending threads. Threads start suspended so that their state can
 * be checked before mark_run executes; its counter and exit code then show that it ran.
 */
#include "W/thread.h"

#include "W/handle.h"
#include "victim.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Written by the new thread and read by the test; reset at the start of the test that checks it.
volatile LONG ran = 0;

DWORD WINAPI mark_run(void*) {
    InterlockedIncrement(&ran);
    return 7;
}

bool contains(const std::vector<std::uint32_t>& ids, DWORD id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(create_thread, suspended_start_and_thread_ids_of_the_process) {
    ran = 0;
    DWORD id = 0;
    HANDLE thread = W::create_thread(mark_run, nullptr, true, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);

    std::vector<std::uint32_t> ids{42}; // appended to, not replaced
    ASSERT_TRUE(W::process_thread_ids(GetCurrentProcessId(), ids));
    EXPECT_EQ(ids.front(), 42u);
    EXPECT_TRUE(contains(ids, GetCurrentThreadId()));
    EXPECT_TRUE(contains(ids, id));
    EXPECT_EQ(ran, 0); // still suspended

    // From here mark_run may execute; the counter is read again only after the wait has seen the
    // thread end.
    ResumeThread(thread);
    EXPECT_TRUE(W::wait_one(thread, -1));
    EXPECT_EQ(ran, 1);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
}

TEST(process_thread_ids, a_process_without_threads_in_the_snapshot_gives_true_and_nothing) {
    std::vector<std::uint32_t> ids;
    EXPECT_TRUE(W::process_thread_ids(0xFFFFFFF0, ids)); // no process has this identifier
    EXPECT_TRUE(ids.empty());
}

TEST(suspend_thread, counts_and_fails_on_a_bad_handle) {
    HANDLE thread = W::create_thread(mark_run, nullptr, true);
    EXPECT_TRUE(W::suspend_thread(thread));
    // ResumeThread returns the count before its decrement: 1 from creation plus 1 from
    // suspend_thread gives 2.
    EXPECT_EQ(ResumeThread(thread), 2u); // created suspended, then suspended once more
    // Takes the count from 1 to 0. Without it the thread would never run and the wait below could
    // not succeed.
    ResumeThread(thread);
    W::wait_one(thread, -1);
    CloseHandle(thread);
    EXPECT_FALSE(W::suspend_thread(nullptr));
}

// Suspending every other thread would freeze this test program, so a child does it.
TEST(suspend_other_threads, suspends_every_other_thread_exactly_once_and_not_the_caller) {
    victim_run run = run_victim("suspend");
    // The child does the counting and reports in one line, so the whole text is compared.
    EXPECT_EQ(run.error_output, "3 of 3 suspended once");
    EXPECT_EQ(run.exit_code, 0u);
}

} // namespace
