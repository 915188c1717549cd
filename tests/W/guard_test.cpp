#include "W/guard.h"
#include "W/seh_frame.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Faults through an address the compiler cannot see, so that it keeps the faulting instruction.
volatile std::uintptr_t unmapped_address = 0x10;

void write_unmapped(void*) {
    *reinterpret_cast<volatile int*>(unmapped_address) = 1;
}

// Records what a frame's filter saw and answers as told.
struct filter_log {
    LONG answer;
    int calls = 0;
    DWORD code = 0;
};

LONG logging_filter(void* log, EXCEPTION_POINTERS* pointers) {
    auto* l = static_cast<filter_log*>(log);
    ++l->calls;
    l->code = pointers->ExceptionRecord->ExceptionCode;
    return l->answer;
}

bool write_unmapped_in_frame(filter_log& log) {
    return W::try_except(write_unmapped, nullptr, logging_filter, &log);
}

// The faults that end the process are driven in crash_victim (crash_test.cpp); here the frames
// that take or pass an exception, and the regions' bookkeeping.
TEST(try_except, returns_true_when_the_body_returns_without_calling_the_filter) {
    filter_log log{EXCEPTION_EXECUTE_HANDLER};
    int ran = 0;
    EXPECT_TRUE(
        W::try_except([](void* r) { ++*static_cast<int*>(r); }, &ran, logging_filter, &log));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(log.calls, 0);
}

TEST(try_except, a_handled_fault_unwinds_to_the_frame_which_returns_false) {
    filter_log log{EXCEPTION_EXECUTE_HANDLER};
    EXPECT_FALSE(write_unmapped_in_frame(log));
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(try_except, an_outer_frame_sees_only_what_the_inner_one_passes_on) {
    struct nested {
        filter_log outer{EXCEPTION_EXECUTE_HANDLER};
        filter_log inner;
        bool inner_returned = false;
    };
    for (LONG inner_answer : {EXCEPTION_EXECUTE_HANDLER, EXCEPTION_CONTINUE_SEARCH}) {
        SCOPED_TRACE(inner_answer);
        nested n;
        n.inner.answer = inner_answer;
        bool outer_returned = W::try_except(
            [](void* p) {
                auto* n = static_cast<nested*>(p);
                n->inner_returned = write_unmapped_in_frame(n->inner);
            },
            &n, logging_filter, &n.outer);
        EXPECT_EQ(n.inner.calls, 1);
        EXPECT_FALSE(n.inner_returned);
        bool taken_inside = inner_answer == EXCEPTION_EXECUTE_HANDLER;
        EXPECT_EQ(outer_returned, taken_inside);
        EXPECT_EQ(n.outer.calls, taken_inside ? 0 : 1);
    }
}

TEST(try_except,
     a_cpp_exception_caught_inside_never_reaches_the_filter_and_one_passed_on_is_caught_outside) {
    filter_log log{EXCEPTION_CONTINUE_SEARCH};
    bool caught_inside = false;
    W::try_except(
        [](void* c) {
            try {
                throw std::runtime_error("inside");
            } catch (const std::runtime_error&) {
                *static_cast<bool*>(c) = true;
            }
        },
        &caught_inside, logging_filter, &log);
    EXPECT_TRUE(caught_inside);
    EXPECT_EQ(log.calls, 0);

    EXPECT_THROW(W::try_except([](void*) { throw std::runtime_error("out"); }, nullptr,
                               logging_filter, &log),
                 std::runtime_error);
    // x64 C++ exceptions travel as structured exceptions and pass the frame; x86 ones do not.
    EXPECT_EQ(log.calls, sizeof(void*) == 8 ? 1 : 0);
}

TEST(guarded, names_the_innermost_region_and_forgets_it_on_return) {
    EXPECT_EQ(W::guarded_context(), nullptr);
    std::wstring seen_inner, seen_after_inner;
    W::guarded(L"outer", [&] {
        W::guarded(L"inner", [&] { seen_inner = W::guarded_context(); });
        seen_after_inner = W::guarded_context();
    });
    EXPECT_EQ(seen_inner, L"inner");
    EXPECT_EQ(seen_after_inner, L"outer");
    EXPECT_EQ(W::guarded_context(), nullptr);
}

// A region sees only the faults that nothing inside it takes: code that raises and handles its
// own exceptions runs inside a region as it does outside.
TEST(guarded, a_fault_that_an_inner_handler_takes_lets_the_region_go_on) {
    bool probe_saw_bad = false;
    bool frame_returned = true;
    filter_log inner{EXCEPTION_EXECUTE_HANDLER};
    W::guarded(L"probing", [&] {
        // The system's pointer probe faults and catches the fault itself.
        probe_saw_bad = IsBadReadPtr(reinterpret_cast<const void*>(unmapped_address), 4);
        frame_returned = write_unmapped_in_frame(inner);
        EXPECT_EQ(std::wstring(W::guarded_context()), L"probing");
    });
    EXPECT_TRUE(probe_saw_bad);
    EXPECT_FALSE(frame_returned);
    EXPECT_EQ(inner.calls, 1);
    EXPECT_EQ(W::guarded_context(), nullptr);
}

} // namespace
