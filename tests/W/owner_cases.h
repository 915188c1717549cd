#pragma once

// The cases every owning type of W answers the same way, run against real system objects. A
// probe makes one object of the kind (`make`) and tells whether one is still open (`open`); a
// probe whose freed objects cannot be looked at (a freed BSTR is gone memory) says so with
// `tells_closed` = false, and its cases then check only what the owner holds.

#include <gtest/gtest.h>

#include <utility>

namespace test {

template <class Owner, class Probe>
void run_owner_cases(Probe& probe) {
    using value = typename Owner::type;
    auto closed = [&probe](value v) {
        if constexpr (Probe::tells_closed)
            EXPECT_FALSE(probe.open(v));
        else
            (void)probe, (void)v;
    };
    struct row {
        const char* name;
        void (*run)(Probe&, decltype(closed)&);
    };
    const row rows[] = {
        {"empty by default",
         [](Probe&, auto&) {
             Owner owner;
             EXPECT_FALSE(owner);
             EXPECT_EQ(owner.get(), Probe::none());
         }},
        {"destruction closes what was adopted",
         [](Probe& p, auto& closed) {
             value v = p.make();
             {
                 Owner owner(v);
                 EXPECT_TRUE(owner);
                 EXPECT_EQ(owner.get(), v);
             }
             closed(v);
         }},
        {"release hands the value over open and leaves the owner empty",
         [](Probe& p, auto&) {
             value v = p.make();
             value out = Probe::none();
             {
                 Owner owner(v);
                 out = owner.release();
                 EXPECT_FALSE(owner);
                 EXPECT_EQ(owner.get(), Probe::none());
             }
             EXPECT_EQ(out, v);
             EXPECT_TRUE(p.open(v));
             Owner again(out); // the test's own close
         }},
        {"reset closes the old value and holds the new one",
         [](Probe& p, auto& closed) {
             value first = p.make();
             value second = p.make();
             Owner owner(first);
             owner.reset(second);
             closed(first);
             EXPECT_TRUE(p.open(second));
             EXPECT_EQ(owner.get(), second);
             owner.reset();
             closed(second);
             EXPECT_FALSE(owner);
         }},
        {"moving leaves the source empty and closes nothing",
         [](Probe& p, auto& closed) {
             value v = p.make();
             Owner source(v);
             {
                 Owner target(std::move(source));
                 EXPECT_FALSE(source);
                 EXPECT_EQ(target.get(), v);
                 source.reset(); // an empty owner has nothing to close
                 EXPECT_TRUE(p.open(v));
             }
             closed(v);
         }},
        {"move assignment closes what the target held",
         [](Probe& p, auto& closed) {
             value old = p.make();
             value moved = p.make();
             Owner target(old);
             Owner source(moved);
             target = std::move(source);
             closed(old);
             EXPECT_FALSE(source);
             EXPECT_EQ(target.get(), moved);
             EXPECT_TRUE(p.open(moved));
             Owner& same = target;
             target = std::move(same); // onto itself: keeps it
             EXPECT_EQ(target.get(), moved);
             EXPECT_TRUE(p.open(moved));
         }},
        {"put closes the held value first and lends an empty slot",
         [](Probe& p, auto& closed) {
             value old = p.make();
             Owner owner(old);
             value* slot = owner.put();
             closed(old); // before anything new is made that could reuse its number
             EXPECT_EQ(*slot, Probe::none());
             value made = p.make();
             *slot = made;
             EXPECT_EQ(owner.get(), made);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.run(probe, closed);
    }
}

} // namespace test
