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

} // namespace
