#include "W/thread_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<void*> ended_with{nullptr};
std::atomic<int> ended_count{0};

void note_end(void* value) {
    ended_with = value;
    ++ended_count;
}

TEST(thread_slot, each_thread_sees_its_own_pointer_and_hands_it_over_when_it_ends) {
    static W::thread_slot<note_end> slot;
    ASSERT_TRUE(slot.usable());
    int here = 0, there = 0;
    EXPECT_EQ(slot.get(), nullptr);
    ASSERT_TRUE(slot.put(&here));
    EXPECT_EQ(slot.get(), &here);

    std::thread([&] {
        EXPECT_EQ(slot.get(), nullptr); // not this thread's
        ASSERT_TRUE(slot.put(&there));
        EXPECT_EQ(slot.get(), &there);
    }).join();
    EXPECT_EQ(ended_count.load(), 1);
    EXPECT_EQ(ended_with.load(), &there);
    EXPECT_EQ(slot.get(), &here);

    std::thread([&] { EXPECT_EQ(slot.get(), nullptr); }).join(); // put nothing: nothing handed
    EXPECT_EQ(ended_count.load(), 1);
    ASSERT_TRUE(slot.put(nullptr));
}

// A deleted fiber hands its pointer over as an ending thread does, and whatever runs on that
// thread afterwards must not get the handed-over pointer back or keep a new one.
std::atomic<void*> fiber_ended_with{nullptr};

void note_fiber_end(void* value) {
    fiber_ended_with = value;
}

W::thread_slot<note_fiber_end> fiber_slot; // one slot per callback
int fiber_value = 0;
void* main_fiber = nullptr;

void WINAPI fiber_body(void*) {
    fiber_slot.put(&fiber_value);
    SwitchToFiber(main_fiber);
}

TEST(thread_slot, after_the_hand_over_nothing_is_got_or_kept) {
    std::thread([] {
        main_fiber = ConvertThreadToFiber(nullptr);
        ASSERT_NE(main_fiber, nullptr);
        void* fiber = CreateFiber(0, fiber_body, nullptr);
        ASSERT_NE(fiber, nullptr);
        SwitchToFiber(fiber);
        EXPECT_EQ(fiber_slot.get(), &fiber_value); // one thread, one thread slot
        DeleteFiber(fiber);
        EXPECT_EQ(fiber_ended_with.load(), &fiber_value);
        EXPECT_EQ(fiber_slot.get(), nullptr);
        int other = 0;
        EXPECT_FALSE(fiber_slot.put(&other));
        EXPECT_EQ(fiber_slot.get(), nullptr);
        ConvertFiberToThread();
    }).join();
}

} // namespace
