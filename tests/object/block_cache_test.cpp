#include "object/block_cache.h"

#include "TK/sanitizer.h"
#include "object/object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr bool blocks_are_kept = !TK::address_sanitizer;

TEST(block_cache, a_block_given_back_serves_the_next_take_of_its_size) {
    if (!blocks_are_kept)
        GTEST_SKIP() << "the sanitizer build hands every block to the heap";
    struct row {
        std::size_t taken, given, next;
        bool reused;
    } rows[] = {
        {24, 24, 24, true},   // the same size
        {24, 24, 25, false},  // another size
        {100, 20, 20, true},  // given back smaller: serves that size, which it covers
        {100, 20, 100, false} // but never again the size it was taken with
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.taken << " " << r.given << " " << r.next);
        void* first = CV::take_block(r.taken);
        std::memset(first, 0xAB, r.taken);
        CV::give_block(first, r.given);
        void* second = CV::take_block(r.next);
        EXPECT_EQ(second == first, r.reused);
        std::memset(second, 0xCD, r.next); // the whole size is usable
        CV::give_block(second, r.next);
    }
}

TEST(block_cache, strings_reuse_blocks_only_when_the_program_asks) {
    if (!blocks_are_kept)
        GTEST_SKIP() << "the sanitizer build hands every block to the heap";
    struct keep_strings {
        keep_strings() { CV::keep_string_blocks(true); }
        ~keep_strings() { CV::keep_string_blocks(false); }
    };
    const void* first = nullptr;
    {
        keep_strings on;
        CV::handle s = CV::make_string("abc");
        first = s.get();
        s.reset();
        CV::handle same_size = CV::make_string("xyz");
        EXPECT_EQ(same_size.get(), first);
        EXPECT_STREQ(CV::text_of(same_size), "xyz");

        // Embedded NUL: the block goes back as the shorter text's size, which it covers.
        const char bytes[] = {'a', '\0', 'b', 'c'};
        CV::handle with_nul = CV::make_string(bytes, sizeof bytes);
        const void* block = with_nul.get();
        with_nul.reset();
        CV::handle shorter = CV::make_string("q");
        EXPECT_EQ(shorter.get(), block);
        EXPECT_STREQ(CV::text_of(shorter), "q");
    }
    // Off again: strings come from the heap and go back to it.
    CV::handle s = CV::make_string("abc");
    EXPECT_NE(s.get(), first);
}

TEST(block_cache, large_blocks_and_blocks_given_on_other_threads) {
    void* large = CV::take_block(4096);
    std::memset(large, 1, 4096);
    CV::give_block(large, 4096);
    CV::give_block(nullptr, 16); // nothing to give

    // Taken here, given back by a thread that then ends and releases what it kept.
    std::vector<void*> taken;
    for (int i = 0; i < 1000; ++i)
        taken.push_back(CV::take_block(static_cast<std::size_t>(16 + i % 112)));
    std::thread([&] {
        for (std::size_t i = 0; i < taken.size(); ++i)
            CV::give_block(taken[i], 16 + i % 112);
    }).join();
}

// Stands in for a system slot: one pointer per thread, and a count of the tries to put one.
thread_local void* slot_value = nullptr;
int slot_puts = 0;

TEST(block_cache, an_installed_thread_slot_holds_the_lists_and_a_refusing_one_means_the_heap) {
    if (!blocks_are_kept)
        GTEST_SKIP() << "the sanitizer build hands every block to the heap";
    struct back_to_thread_local {
        ~back_to_thread_local() { CV::use_thread_slot({}); }
    } restore;
    CV::use_thread_slot({[]() { return slot_value; },
                         [](void* lists) {
                             slot_value = lists;
                             ++slot_puts;
                             return true;
                         }});
    void* block = CV::take_block(40);
    CV::give_block(block, 40);
    EXPECT_EQ(slot_puts, 1); // lists made at the first block, once
    ASSERT_NE(slot_value, nullptr);
    EXPECT_EQ(CV::take_block(40), block); // kept in the slot's lists
    CV::give_block(block, 40);
    EXPECT_EQ(slot_puts, 1);

    // The thread is done with them: they go, with the blocks they keep.
    CV::release_thread_blocks(slot_value);
    slot_value = nullptr;

    // A slot that keeps nothing: every take and every give asks again, and nothing is reused.
    slot_puts = 0;
    CV::use_thread_slot({[]() -> void* { return nullptr; },
                         [](void*) {
                             ++slot_puts;
                             return false;
                         }});
    void* plain = CV::take_block(40);
    CV::give_block(plain, 40);
    EXPECT_EQ(slot_puts, 2);
}

TEST(block_cache, allocator_keeps_a_growing_vector_intact) {
    std::vector<int, CV::block_allocator<int>> values;
    for (int i = 0; i < 1000; ++i)
        values.push_back(i);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(values[static_cast<std::size_t>(i)], i);
}

} // namespace
