#pragma once

#include "TK/no_copy.h"
#include "W/com_variant.h"

#include <windows.h>

#include <oleauto.h>

#include <cstddef>
#include <cstdint>

namespace W {

// A locked, borrowed view of the one-dimensional SAFEARRAY a variant holds. The variant keeps
// owning the array and must outlive the view. Elements are addressed from 0 whatever the lower
// bound. An empty or null variant gives an empty view that holds no lock. A wrong element type,
// element size, feature flags or dimension count throws com_error(E_INVALIDARG); a failing lock
// or bound query E_UNEXPECTED.
class array_view : TK::no_copy {
public:
    array_view(const variant& value, VARTYPE element_type, ULONG element_size);
    ~array_view();

    std::int32_t extent() const { return extent_; }

    // The element at position i; outside the view throws E_INVALIDARG.
    template <typename T = variant>
    T& element(std::int32_t i) const {
        return at<T>(checked(i, extent_));
    }

protected:
    // The view of an array of `dimensions` dimensions, the extent of the first one.
    array_view(const variant& value, VARTYPE element_type, ULONG element_size, UINT dimensions);

    static std::size_t checked(std::int32_t i, std::int32_t extent);
    std::int32_t dimension_extent(UINT dimension) const;

    template <typename T>
    T& at(std::size_t position) const {
        return *reinterpret_cast<T*>(static_cast<char*>(data_) + position * array_->cbElements);
    }

    SAFEARRAY* array_ = nullptr;
    void* data_ = nullptr;
    std::int32_t extent_ = 0;
};

// The same view of a two-dimensional SAFEARRAY; an array of any other dimension count throws
// E_INVALIDARG. Element (i, j) is at position i + j * extent: dimension 1 varies fastest.
class array_view_2d : public array_view {
public:
    array_view_2d(const variant& value, VARTYPE element_type, ULONG element_size);

    std::int32_t extent2() const { return extent2_; }

    template <typename T = variant>
    T& element(std::int32_t i, std::int32_t j) const {
        std::size_t row = checked(i, extent_);
        return at<T>(row + checked(j, extent2_) * static_cast<std::size_t>(extent_));
    }

private:
    std::int32_t extent2_ = 0;
};

} // namespace W
