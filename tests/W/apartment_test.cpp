#include "W/apartment.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>
#include <utility>

namespace {

// What the calling thread is in: APTTYPE_STA, APTTYPE_MTA, or -1 for no apartment of its own
// (a thread outside any apartment counts as in the MTA implicitly while another thread is in it).
int apartment_kind() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (CoGetApartmentType(&type, &qualifier) != S_OK || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
        return -1;
    // The first single-threaded apartment of the process is the main one; here an STA is an STA.
    return type == APTTYPE_MAINSTA ? APTTYPE_STA : static_cast<int>(type);
}

constexpr int none = -1;

// Each case runs on a thread of its own, which starts in no apartment.
template <class F>
void on_new_thread(F body) {
    std::thread(body).join();
}

TEST(apartment, enters_and_leaves_once) {
    struct row {
        const char* name;
        bool thread_in_sta; // the thread is a single-threaded apartment of its own before
        DWORD model;
        HRESULT entered_with;
        bool entered;
    } rows[] = {
        {"a fresh thread becomes an STA", false, COINIT_APARTMENTTHREADED, S_OK, true},
        {"a fresh thread joins the MTA", false, COINIT_MULTITHREADED, S_OK, true},
        {"the same kind again counts and is left once", true, COINIT_APARTMENTTHREADED, S_FALSE,
         true},
        {"another kind fails and leaves nothing to leave", true, COINIT_MULTITHREADED,
         RPC_E_CHANGED_MODE, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        on_new_thread([&r] {
            int before = none;
            if (r.thread_in_sta) {
                ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
                before = APTTYPE_STA;
            }
            {
                W::apartment com;
                EXPECT_EQ(com.enter(r.model), r.entered_with);
                EXPECT_EQ(com.entered(), r.entered);
                int inside =
                    r.model == COINIT_MULTITHREADED && r.entered ? APTTYPE_MTA : APTTYPE_STA;
                EXPECT_EQ(apartment_kind(), inside);
            }
            EXPECT_EQ(apartment_kind(), before); // the holder took back exactly its own entry
            if (r.thread_in_sta)
                CoUninitialize();
            EXPECT_EQ(apartment_kind(), none);
        });
    }
}

TEST(apartment, enter_twice_reset_and_move) {
    on_new_thread([] {
        W::apartment com;
        EXPECT_FALSE(com.entered());
        com.reset(); // nothing entered: nothing to leave
        ASSERT_EQ(com.enter(COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(com.enter(COINIT_APARTMENTTHREADED), S_FALSE); // no second count
        com.reset();
        EXPECT_FALSE(com.entered());
        EXPECT_EQ(apartment_kind(), none);

        ASSERT_EQ(com.enter(COINIT_APARTMENTTHREADED), S_OK);
        {
            W::apartment moved(std::move(com));
            EXPECT_FALSE(com.entered());
            EXPECT_TRUE(moved.entered());
            com.reset(); // the moved-from holder leaves nothing
            EXPECT_EQ(apartment_kind(), APTTYPE_STA);
            W::apartment assigned;
            assigned = std::move(moved);
            EXPECT_FALSE(moved.entered());
            EXPECT_EQ(apartment_kind(), APTTYPE_STA);
        }
        EXPECT_EQ(apartment_kind(), none);
    });
}

} // namespace

namespace {

// The setting itself shows in crash_test.cpp, where faults come through COM's stub; here that the
// system takes it, and only from inside an apartment.
TEST(apartment, com_is_told_to_let_calls_fault_from_inside_an_apartment) {
    on_new_thread([] {
        EXPECT_EQ(W::let_com_calls_fault(), CO_E_NOTINITIALIZED);
        W::apartment sta;
        ASSERT_EQ(sta.enter(COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(W::let_com_calls_fault(), S_OK);
    });
}

} // namespace
