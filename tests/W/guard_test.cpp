#include "W/guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The faults themselves are driven in crash_victim (crash_test.cpp); here only the bookkeeping.
TEST(guarded, names_the_innermost_region_and_forgets_it_on_return_and_on_exception) {
    EXPECT_EQ(W::guarded_context(), nullptr);
    std::wstring seen_inner, seen_after_inner;
    W::guarded(L"outer", [&] {
        W::guarded(L"inner", [&] { seen_inner = W::guarded_context(); });
        seen_after_inner = W::guarded_context();
        try {
            W::guarded(L"throwing", [] { throw std::runtime_error("leaves the region"); });
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(std::wstring(W::guarded_context()), L"outer");
    });
    EXPECT_EQ(seen_inner, L"inner");
    EXPECT_EQ(seen_after_inner, L"outer");
    EXPECT_EQ(W::guarded_context(), nullptr);
}

} // namespace
