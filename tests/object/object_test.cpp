/*
 * Checks the reference-counted handle, the string stored in a single block and the error object
 * thrown by handle. Two instruments make lifetimes visible: replaced global operator new and
 * delete, which report to an armed recorder, and a counted object type whose live instances are
 * checked after each fixture test. A recorder must be armed before the objects it measures are
 * made and outlive them, otherwise its balance of live blocks is off.
 */
#include "object/object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Replaced global allocation functions: while a recorder is armed they log every request and can
// fail the n-th one, so the tests can see the string's single block and leaks on failure paths.
namespace {

struct alloc_recorder {
    std::vector<std::size_t> sizes; // requests, in order
    int live = 0;                   // blocks allocated minus blocks freed
    int fail_at = -1;               // index of the request to refuse, -1 for none
};

// A plain pointer without synchronization, so recording suits only tests that allocate on one
// thread; the threaded test below arms no recorder.
alloc_recorder* armed = nullptr;

struct record_allocations {
    alloc_recorder log;
    record_allocations() {
        log.sizes.reserve(16); // before arming, so the log never allocates while armed
        armed = &log;
    }
    // The body runs before the members are destroyed, so freeing the log's own vector is not
    // counted against a log that is going away.
    ~record_allocations() { armed = nullptr; }
};

} // namespace

void* operator new(std::size_t size) {
    alloc_recorder* log = armed;
    if (log) {
        // Disarmed during the push_back: if the vector outgrows its reserved 16 entries, its own
        // request re-enters this function and must not be logged.
        armed = nullptr;
        // The size before the push is this request's index: fail_at 0 refuses the first request, 1
        // the second, and -1 matches none.
        bool refuse = int(log->sizes.size()) == log->fail_at;
        log->sizes.push_back(size);
        armed = log;
        // A refused request stays in sizes but is not added to live, as there is no block to free.
        if (refuse)
            throw std::bad_alloc();
        ++log->live;
    }
    // malloc may answer a request for 0 bytes with null, which would look like a failure here, so
    // at least 1 byte is asked for.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    if (block && armed)
        --armed->live;
    std::free(block);
}

// Forwards to the unsized form, so that each freed block is counted once whichever form is called.
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

// Counts its live instances, so tests can see exactly when an object is destroyed.
struct counted : CV::object {
    static int live;
    counted() { ++live; }
    ~counted() override { --live; }
};
int counted::live = 0;

class handle_counting : public ::testing::Test {
protected:
    void SetUp() override { counted::live = 0; }
    // Runs after the test body has returned and its local handles are gone, so anything still
    // alive has lost its owner.
    void TearDown() override { EXPECT_EQ(counted::live, 0) << "an object leaked"; }
};

TEST(string, is_one_block_of_header_length_and_nul) {
    struct row {
        const char* text;
        std::size_t length;
    };
    for (row r : {row{"abc", 3}, row{"", 0}, row{"x", 1}}) {
        SCOPED_TRACE(r.text);
        record_allocations rec;
        CV::handle s = CV::make_string(r.text);
        ASSERT_EQ(rec.log.sizes.size(), 1u);
        // One request covers everything: "abc" takes the header plus 4 bytes, and "" still takes
        // the header plus 1.
        EXPECT_EQ(rec.log.sizes[0], sizeof(CV::string) + r.length + 1);
        EXPECT_EQ(static_cast<const void*>(CV::text_of(s)),
                  reinterpret_cast<const char*>(s.get()) + sizeof(CV::string));
        EXPECT_STREQ(CV::text_of(s), r.text);
        EXPECT_EQ(s.get()->reference_count(), 1);
        s.reset();
        EXPECT_EQ(rec.log.live, 0);
    }
}

// Null and "" differ: null gives an empty handle and no block, while "" gives a real string.
// text_of reads both as empty text.
TEST(string, null_text_gives_an_empty_handle_without_allocating) {
    record_allocations rec;
    CV::handle s = CV::make_string(nullptr);
    EXPECT_FALSE(s);
    EXPECT_TRUE(rec.log.sizes.empty());
    EXPECT_STREQ(CV::text_of(s), "");
}

TEST(string, keeps_embedded_nul_bytes_but_reads_up_to_the_first) {
    const char bytes[] = {'a', 'b', '\0', 'c', 'd'};
    CV::handle s = CV::make_string(bytes, sizeof bytes);
    EXPECT_STREQ(CV::text_of(s), "ab");
    // memcmp compares all 5 given bytes, beyond the NUL at index 2 where string functions stop.
    // The terminator follows at index 5.
    EXPECT_EQ(std::memcmp(CV::text_of(s), bytes, sizeof bytes), 0);
    EXPECT_EQ(CV::text_of(s)[sizeof bytes], '\0');
}

// create(4) has room for 4 bytes and a terminator already in place, so a caller who writes exactly
// 4 need not add one.
TEST(string, create_leaves_room_for_the_caller_and_terminates) {
    CV::handle s = CV::string::create(4);
    EXPECT_STREQ(CV::text_of(s), "");
    std::memcpy(s.as<CV::string>()->buffer(), "wxyz", 4);
    EXPECT_STREQ(CV::text_of(s), "wxyz");
}

TEST(string, failed_allocation_throws_and_leaves_nothing) {
    record_allocations rec;
    rec.log.fail_at = 0;
    EXPECT_THROW(CV::make_string("abc"), std::bad_alloc);
    EXPECT_EQ(rec.log.live, 0);
}

TEST_F(handle_counting, copies_and_destruction) {
    CV::handle a(new counted);
    CV::object* o = a.get();
    EXPECT_EQ(o->reference_count(), 1);
    {
        CV::handle b(a);
        EXPECT_EQ(o->reference_count(), 2);
        CV::handle c;
        c = b;
        EXPECT_EQ(o->reference_count(), 3);
    }
    EXPECT_EQ(o->reference_count(), 1);
    EXPECT_EQ(counted::live, 1);
    a.reset();
    EXPECT_FALSE(a);
    EXPECT_EQ(counted::live, 0);
    a.reset(); // releasing an empty handle does nothing
    EXPECT_EQ(CV::handle(nullptr).get(), nullptr);
}

TEST_F(handle_counting, self_assignment_keeps_count_and_object) {
    CV::handle a(new counted);
    CV::handle& same = a;
    a = same;
    EXPECT_EQ(a.get()->reference_count(), 1);
    // A move that took the pointer and then cleared its source would leave the handle empty here
    // and lose the object.
    a = std::move(same);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get()->reference_count(), 1);
    EXPECT_EQ(counted::live, 1);
}

TEST_F(handle_counting, move_empties_the_source_and_keeps_the_count) {
    CV::handle a(new counted);
    CV::object* o = a.get();
    CV::handle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), o);
    EXPECT_EQ(o->reference_count(), 1);

    CV::handle c(new counted);
    c = std::move(b); // releases and destroys c's old object
    EXPECT_FALSE(b);
    EXPECT_EQ(c.get(), o);
    EXPECT_EQ(o->reference_count(), 1);
    EXPECT_EQ(counted::live, 1);
}

TEST_F(handle_counting, assignment_releases_the_old_object) {
    CV::handle a(new counted);
    CV::handle b(new counted);
    EXPECT_EQ(counted::live, 2);
    a = b;
    EXPECT_EQ(counted::live, 1);
    EXPECT_EQ(a.get()->reference_count(), 2);
}

// The last owner of the object holding `other` may be the very handle being assigned to.
struct holder : counted {
    CV::handle inner;
};

// The new object must be secured before the old one is released. Here outer is the holder's only
// owner, so releasing first would destroy the holder, its inner handle and the object about to be
// taken.
TEST_F(handle_counting, assigning_from_a_handle_inside_the_released_object_is_safe) {
    auto* h = new holder;
    h->inner = CV::handle(new counted);
    CV::handle outer(h);
    outer = h->inner; // releasing the holder destroys the source handle
    EXPECT_EQ(counted::live, 1);
    EXPECT_EQ(outer.get()->reference_count(), 1);

    auto* g = new holder;
    g->inner = CV::handle(new counted);
    CV::handle moved(g);
    moved = std::move(g->inner);
    // The two left are the objects now owned by outer and by moved; both holders, which count as
    // well, are gone.
    EXPECT_EQ(counted::live, 2);
}

TEST_F(handle_counting, counts_stay_exact_across_threads) {
    CV::handle shared(new counted);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            // 4 threads make 2 copies in each of 20000 rounds, 160000 increments and as many
            // decrements. One lost update would leave the count off 1 or destroy the object too
            // early.
            for (int i = 0; i < 20000; ++i) {
                CV::handle copy(shared);
                CV::handle other(copy);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.get()->reference_count(), 1);
    EXPECT_EQ(counted::live, 1);
}

TEST(eval_error, thrown_handle_carries_code_and_message_and_dies_after_the_catch) {
    record_allocations rec;
    CV::handle message;
    try {
        throw CV::make_eval_error(11, "No fids configured");
    } catch (const CV::handle& h) {
        auto* error = h.as<CV::eval_error>();
        EXPECT_EQ(error->code, 11);
        EXPECT_STREQ(CV::text_of(error->message), "No fids configured");
        // Catching by reference adds no owner, so the exception in flight holds the only
        // reference.
        EXPECT_EQ(h.get()->reference_count(), 1);
        message = error->message;
        EXPECT_EQ(message.get()->reference_count(), 2);
    }
    // Only our copy of the message is left: the error released its reference when destroyed.
    EXPECT_EQ(message.get()->reference_count(), 1);
    message.reset();
    EXPECT_EQ(rec.log.live, 0);
}

TEST(eval_error, null_message_leaves_the_message_empty) {
    CV::handle e = CV::make_eval_error(3, nullptr);
    EXPECT_EQ(e.as<CV::eval_error>()->code, 3);
    EXPECT_FALSE(e.as<CV::eval_error>()->message);
}

TEST(eval_error, failure_to_make_the_message_frees_the_error) {
    record_allocations rec;
    rec.log.fail_at = 1; // the error succeeds, its message string fails
    EXPECT_THROW(CV::make_eval_error(11, "CoInitializeEx failed"), std::bad_alloc);
    // Two logged requests prove that the failure came at the message and not at the error object
    // itself.
    EXPECT_EQ(rec.log.sizes.size(), 2u);
    EXPECT_EQ(rec.log.live, 0);
}

} // namespace
