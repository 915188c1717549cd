#pragma once

#include "TK/no_copy.h"

#include <utility>

namespace W {

// One owner for every kind of system resource that is a plain value with a close call: the
// resource's traits say what "none" is, whether a value holds something and how it is closed.
// The owner closes what it holds exactly once (reset, reassignment, destruction) and is movable,
// not copyable. Construction from a value adopts it: nothing is duplicated.
//
//   struct traits {
//       using type = ...;
//       static type none();
//       static bool holds(type value);
//       static void close(type value);
//   };
template <class Traits>
class owned : TK::no_copy {
public:
    using type = typename Traits::type;

    owned() = default;
    explicit owned(type adopted) noexcept : value_(adopted) {}
    owned(owned&& other) noexcept : value_(other.release()) {}
    owned& operator=(owned&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~owned() { reset(); }

    type get() const { return value_; }
    explicit operator bool() const { return Traits::holds(value_); }

    // Hands the value to the caller; none afterwards.
    type release() noexcept { return std::exchange(value_, Traits::none()); }

    // Takes `adopted` and closes what was held. The owner already holds `adopted` while the old
    // value is closed, so code that the close calls back into never sees a closed value.
    void reset(type adopted = Traits::none()) noexcept {
        type old = std::exchange(value_, adopted);
        if (Traits::holds(old))
            Traits::close(old);
    }

    // For an out-parameter: closes what was held and lends the empty slot.
    type* put() noexcept {
        reset();
        return &value_;
    }

private:
    type value_ = Traits::none();
};

} // namespace W
